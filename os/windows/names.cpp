#include <string>
#include <string_view>

#include "os/names.h"
#include "os/windows/win.h"

namespace os {

// The system's own upper-case mapping of the invariant locale: one UTF-16 unit for one, as the
// file system compares names.
std::string FoldNameCaseBeyondAscii(std::string_view name) {
  std::wstring wide = windows::Wide(name);
  std::wstring upper(wide.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(wide.size())) return std::string(name);
  return windows::Narrow(upper);
}

}  // namespace os
