// Regional facet on Windows: the user's locale settings, whose patterns already are in the
// notation of os/regional.h, and the local time.
#include "os/regional.h"

#include "os/windows/win.h"

namespace os::windows {
namespace {

// A setting of the user's locale; the fallback when it cannot be read.
std::string LocaleSetting(LCTYPE type, const char* fallback) {
  wchar_t value[LOCALE_NAME_MAX_LENGTH * 2] = {};
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, value, sizeof value / sizeof value[0]);
  if (n <= 1) return fallback;  // n counts the terminating NUL
  return Narrow(std::wstring_view(value, static_cast<size_t>(n - 1)));
}

class WinRegional : public os::Regional {
 public:
  std::string DateSeparator() override { return LocaleSetting(LOCALE_SDATE, "/"); }
  std::string TimeSeparator() override { return LocaleSetting(LOCALE_STIME, ":"); }
  std::string ShortDatePattern() override { return LocaleSetting(LOCALE_SSHORTDATE, "MM/dd/yy"); }
  std::string ShortTimePattern() override { return LocaleSetting(LOCALE_SSHORTTIME, "HH:mm"); }

  DateTime LocalNow() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return DateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  }
};

}  // namespace

os::Regional* Regional() {
  static WinRegional regional;
  return &regional;
}

}  // namespace os::windows
