// Text-file decoding (byte-order mark, Windows-1252, UTF-8, UTF-16) and line splitting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtl/Classes.h"
#include "rtl/Encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const rtl::DecodedText decoded = rtl::DecodeText(bytes);

  // Windows-1252 keeps every byte through a round trip.
  if (decoded.encoding == rtl::TextEncoding::Ansi && rtl::EncodeText(decoded.text, decoded.encoding) != bytes) {
    std::abort();
  }
  // Decoded text is valid UTF-8, so encoding it again and decoding gives the same text.
  const rtl::DecodedText again = rtl::DecodeText(rtl::EncodeText(decoded.text, decoded.encoding));
  if (again.text != decoded.text) std::abort();

  // Lines hold no line breaks, and joining them with CR LF splits back into the same lines.
  rtl::TStringList list;
  list.SetText(decoded.text);
  for (const auto& line : list) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (rtl::SplitLines(list.Text()) != list.Items()) std::abort();
  return 0;
}
