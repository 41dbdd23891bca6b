// The Windows command-line splitter over arbitrary parameter texts: no crash, no argument
// longer than the text, and nothing invented (every byte of an argument is in the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "os/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const std::string& arg : os::SplitCommandLine(text)) {
    total += arg.size();
    if (arg.size() > text.size()) std::abort();
    for (const char c : arg) {
      if (text.find(c) == std::string_view::npos) std::abort();
    }
  }
  if (total > text.size()) std::abort();
  return 0;
}
