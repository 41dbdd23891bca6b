// Status lines of web answers: no crash, a status of three digits or none, and a text that is
// part of the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connection/transport/TWebConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  int32_t status = -1;
  std::string_view text;
  const bool is_status = vt::ParseStatusLine(line, status, text);
  if (status < 0 || status > 999) std::abort();
  if (!is_status && (status != 0 || !text.empty())) std::abort();
  if (!text.empty() && (text.data() < line.data() || text.data() + text.size() > line.data() + line.size())) {
    std::abort();
  }
  return 0;
}
