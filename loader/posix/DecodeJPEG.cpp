// The JPEG decode on Linux: libjpeg.
#include "loader/Picture.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace vt {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return; the default one ends
// the process. Ours keeps the text and jumps back to DecodeWithLibjpeg, which has no object with
// a destructor between the setjmp and any libjpeg call, so the jump skips nothing C++ must run.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings (corrupt but decodable data) do not stop decoding and are not printed.
void OutputMessage(j_common_ptr) {}

struct Decoded {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
};

// Returns false with manager.message set on failure. `pixels` is sized before decoding starts.
bool DecodeWithLibjpeg(const unsigned char* data, unsigned long size, ErrorManager& manager,
                       std::vector<std::uint8_t>& pixels, Decoded& decoded) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&manager.pub);
  manager.pub.error_exit = ErrorExit;
  manager.pub.output_message = OutputMessage;
  manager.message[0] = '\0';
  if (setjmp(manager.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg sizes its buffers by the header's dimensions, which a few bytes can set to 65500
  // squared: refuse what no picture of this program comes near before anything is allocated.
  if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > kMaximoPixels) {
    std::snprintf(manager.message, sizeof manager.message, kJpegTooLarge,
                  static_cast<unsigned>(cinfo.image_width), static_cast<unsigned>(cinfo.image_height));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) {
    std::snprintf(manager.message, sizeof manager.message, "Unsupported JPEG colour components: %d",
                  cinfo.output_components);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  decoded.width = cinfo.output_width;
  decoded.height = cinfo.output_height;
  // resize() may throw std::bad_alloc, which must not cross libjpeg: catch it here.
  bool sized = false;
  try {
    pixels.resize(static_cast<size_t>(decoded.width) * decoded.height * 3);
    sized = true;
  } catch (const std::bad_alloc&) {
  }
  if (!sized) {
    std::snprintf(manager.message, sizeof manager.message, kJpegTooLarge,
                  static_cast<unsigned>(decoded.width), static_cast<unsigned>(decoded.height));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * decoded.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

TPicture DecodeJPEG(std::span<const std::uint8_t> data) {
  ErrorManager manager;
  std::vector<std::uint8_t> pixels;
  Decoded decoded;
  if (!DecodeWithLibjpeg(data.data(), static_cast<unsigned long>(data.size()), manager, pixels,
                         decoded)) {
    throw EJPEG(std::string(manager.message));
  }
  TPicture picture;
  picture.Assign(static_cast<int>(decoded.width), static_cast<int>(decoded.height), std::move(pixels));
  return picture;
}

}  // namespace vt
