// The Windows regional facet: the user's locale settings and the local time.
#include <gtest/gtest.h>

#include <string>

#include "os/regional.h"
#include "os/windows/win.h"

namespace {

os::Regional& Regional() { return *os::windows::Regional(); }

// GetLocaleInfoEx returns the character count including the terminating null, or 0 on failure, so
// n > 1 means a non-empty value and n - 1 drops the null; a "/" separator gives n = 2 and keeps
// one character.
std::string Setting(LCTYPE type) {
  wchar_t value[128] = {};
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, value, 128);
  return n > 1 ? os::windows::Narrow(std::wstring_view(value, static_cast<size_t>(n - 1))) : std::string();
}

TEST(WindowsRegional, SettingsOfTheUsersLocale) {
  const std::string date_separator = Regional().DateSeparator();
  const std::string time_separator = Regional().TimeSeparator();
  ASSERT_FALSE(date_separator.empty());
  ASSERT_FALSE(time_separator.empty());
  // Each facet value must equal what Windows itself reports for the user's default locale.
  EXPECT_EQ(date_separator, Setting(LOCALE_SDATE));
  EXPECT_EQ(time_separator, Setting(LOCALE_STIME));
  EXPECT_EQ(Regional().ShortDatePattern(), Setting(LOCALE_SSHORTDATE));
  EXPECT_EQ(Regional().ShortTimePattern(), Setting(LOCALE_SSHORTTIME));
  // The patterns are made of the fields and the separators.
  EXPECT_NE(Regional().ShortDatePattern().find(date_separator), std::string::npos) << Regional().ShortDatePattern();
  // Any short time pattern is expected to hold the minutes field "mm".
  EXPECT_NE(Regional().ShortTimePattern().find("mm"), std::string::npos) << Regional().ShortTimePattern();
  EXPECT_NE(Regional().ShortTimePattern().find(time_separator), std::string::npos) << Regional().ShortTimePattern();
}

TEST(WindowsRegional, LocalNowIsTheSystemsLocalTime) {
  SYSTEMTIME before{};
  ::GetLocalTime(&before);
  const os::DateTime now = Regional().LocalNow();
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  // Both times become seconds since midnight; 13:05:07 gives 13*3600 + 5*60 + 7 = 47107.
  const int seconds_before = before.wHour * 3600 + before.wMinute * 60 + before.wSecond;
  const int seconds_now = now.hour * 3600 + now.minute * 60 + now.second;
  // LocalNow is read after GetLocalTime, so the difference may be 0 to 2 seconds but never
  // negative.
  EXPECT_LE(seconds_now - seconds_before, 2);
  EXPECT_GE(seconds_now - seconds_before, 0);
  EXPECT_LT(now.millisecond, 1000);
}

}  // namespace
