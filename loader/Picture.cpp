/*
 * Holds RGB pixels with their checked dimensions, or resets to an empty picture.
 */
#include "loader/Picture.h"

#include <stdexcept>

namespace vt {

void TPicture::Assign(int width, int height, std::vector<std::uint8_t> rgb) {
  // Negative sizes fail first; a 2 x 3 picture needs exactly 18 bytes.
  if (width < 0 || height < 0 ||
      rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    throw std::invalid_argument("TPicture::Assign: pixel data does not match the size");
  }
  width_ = width;
  height_ = height;
  rgb_ = std::move(rgb);
}

void TPicture::Clear() {
  width_ = 0;
  height_ = 0;
  rgb_.clear();
}

}  // namespace vt
