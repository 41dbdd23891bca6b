#pragma once
// A picture held as plain RGB pixels, what the status window's image shows. No toolkit here: the
// view turns it into its own image type.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtl/Exception.h"

namespace vt {

// Decoding error of a JPEG image, with the decoder's own text.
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

// Decodes a JPEG image of any colour space the platform's decoder converts to RGB (the build
// picks it: libjpeg on Linux, the Windows Imaging Component on Windows). Raises EJPEG when the
// data is not a JPEG image it can decode, or when it holds more than kMaximoPixels pixels.
TPicture DecodeJPEG(std::span<const std::uint8_t> data);

// The decoders' common limit, checked against the header's dimensions before anything is
// allocated (a few bytes can claim 65500 squared), and the text of EJPEG beyond it (printf form,
// the width and the height as unsigned).
inline constexpr std::uint64_t kMaximoPixels = 64ull * 1024 * 1024;
inline constexpr char kJpegTooLarge[] = "JPEG image too large (%u x %u)";

}  // namespace vt
