#pragma once
// A picture held as plain RGB pixels, what the status window's image shows. No toolkit here: the
// view turns it into its own image type.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtl/Exception.h"

namespace vt {

// Decoding error of a JPEG image, with libjpeg's own text.
RTL_DECLARE_EXCEPTION(EJPEG, rtl::Exception);

class TPicture {
 public:
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  // Row by row from the top, 3 bytes (red, green, blue) per pixel.
  const std::vector<std::uint8_t>& Pixels() const { return rgb_; }

  // Replaces the picture; rgb must hold width * height * 3 bytes (else std::invalid_argument).
  void Assign(int width, int height, std::vector<std::uint8_t> rgb);
  void Clear();

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> rgb_;
};

// Decodes a JPEG image of any colour space libjpeg converts to RGB. Raises EJPEG when the data is
// not a JPEG image libjpeg can decode, or when it holds more than 64 Mi pixels.
TPicture DecodeJPEG(std::span<const std::uint8_t> data);

}  // namespace vt
