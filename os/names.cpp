/*
 * Folds a name's case for comparison: ASCII letters are upper-cased here, other names go to the
 * platform.
 */
#include "os/names.h"

namespace os {

std::string FoldNameCase(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return FoldNameCaseBeyondAscii(name);
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace os
