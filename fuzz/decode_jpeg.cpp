// JPEG decoding through libjpeg with our error hook: every input either decodes or raises
// EJPEG; nothing may end the process or touch memory it should not.
#include <cstddef>
#include <cstdint>
#include <span>

#include "loader/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vt::TPicture picture = vt::DecodeJPEG(std::span<const std::uint8_t>(data, size));
    if (picture.Pixels().size() != static_cast<std::size_t>(picture.Width()) * picture.Height() * 3) {
      __builtin_trap();
    }
  } catch (const vt::EJPEG&) {
  }
  return 0;
}
