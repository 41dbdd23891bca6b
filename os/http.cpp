/*
 * Parses an HTTP answer's status line into its three-digit code and the text after it, reporting a
 * line that starts with "HTTP/" but has no such code as a status line with status 0.
 */
#include "os/http.h"

#include <algorithm>

namespace os::http {

bool ParseStatusLine(std::string_view line, int32_t& status, std::string_view& text) {
  status = 0;
  text = {};
  if (line.substr(0, 5) != "HTTP/") return false;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t sp = line.find(' ');
  // Needs a blank and three characters after it: "HTTP/1.1 20" has size 11 and its blank at 8, and
  // 11 - 8 = 3 is less than 4.
  if (sp == std::string_view::npos || line.size() - sp < 4) return true;
  int32_t code = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return true;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return true;  // more than three digits
  status = code;
  // min keeps substr in range for "HTTP/1.1 200", where the text is empty.
  text = line.substr(std::min(line.size(), sp + 5));
  return true;
}

}  // namespace os::http
