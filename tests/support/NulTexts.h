#pragma once
// The NUL-ended texts of a report written by a started test helper.
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> SplitAtNul(const std::string& content) {
  std::vector<std::string> parts;
  std::string current;
  for (const char c : content) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return parts;
}

}  // namespace testsupport
