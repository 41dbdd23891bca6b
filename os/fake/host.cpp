/*
 * Finds a version by scanning every key lowercased byte by byte, so "C:\App\A.EXE" matches a key
 * "c:\app\a.exe"; without a match it gives nothing.
 */
#include "os/fake/host.h"

#include <algorithm>
#include <cctype>

namespace os::fake {

std::optional<ExeVersion> FakeHost::FileVersion(const std::string& path) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  const std::string wanted = lower(path);
  for (const auto& [name, version] : versions) {
    if (lower(name) == wanted) return version;
  }
  return std::nullopt;
}

}  // namespace os::fake
