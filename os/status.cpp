/*
 * Builds the texts that Status failures carry: the platform's message trimmed at its end, then the
 * code in parentheses.
 */
#include "os/status.h"

#include "os/platform_error.h"

namespace os {

std::string SystemErrorText(int code) {
  std::string text = PlatformErrorText(code);
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    // Bytes up to 32 cover blanks and control characters, such as trailing line breaks.
    if (last <= 32 || last == '.') {
      text.pop_back();
    } else {
      break;
    }
  }
  return text;
}

std::string SystemErrorMessage(int code) { return SystemErrorText(code) + " (" + std::to_string(code) + ")"; }

}  // namespace os
