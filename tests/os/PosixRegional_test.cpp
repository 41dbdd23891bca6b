/*
 * Tests how POSIX locale date and time formats, in strftime notation, become separators and short
 * date and time patterns in Windows notation. ConvertLocaleFormats is checked on raw format pairs,
 * LocaleFormats on locale names, and the live facet on the process's own locale and clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "os/posix/posix.h"
#include "os/posix/regional.h"
#include "os/regional.h"

namespace {

TEST(PosixRegional, ConvertsLocaleFormats) {
  const struct {
    const char* d_fmt;
    const char* t_fmt;
    os::posix::RegionalFormats expected;
  } cases[] = {
      {"%m/%d/%y", "%H:%M:%S", {"/", ":", "MM/dd/yy", "HH:mm"}},        // C
      {"%d.%m.%Y", "%T", {".", ":", "dd.MM.yyyy", "HH:mm"}},             // German
      {"%d/%m/%Y", "%H:%M:%S", {"/", ":", "dd/MM/yyyy", "HH:mm"}},       // Brazilian
      {"%Y-%m-%d", "%I:%M:%S %p", {"-", ":", "yyyy-MM-dd", "hh:mm tt"}},
      {"%D", "%r", {"/", ":", "MM/dd/yy", "hh:mm tt"}},
      {"%F", "%R", {"-", ":", "yyyy-MM-dd", "HH:mm"}},
      {"%e/%m/%Ey", "%OH.%OM.%OS", {"/", ".", "d/MM/yy", "HH.mm"}},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92",
       {"\xE5\xB9\xB4", "\xE6\x99\x82", "yyyy\xE5\xB9\xB4MM\xE6\x9C\x88" "dd\xE6\x97\xA5",
        "HH\xE6\x99\x82mm\xE5\x88\x86"}},
      {"%d de %b", "%Hh%M", {" de ", "h", "dd 'de' MMM", "HH'h'mm"}},
      {"", "", {"/", ":", "", ""}},
  };
  for (const auto& c : cases) {
    const os::posix::RegionalFormats got = os::posix::ConvertLocaleFormats(c.d_fmt, c.t_fmt);
    EXPECT_EQ(got.date_separator, c.expected.date_separator) << c.d_fmt;
    EXPECT_EQ(got.time_separator, c.expected.time_separator) << c.t_fmt;
    EXPECT_EQ(got.short_date, c.expected.short_date) << c.d_fmt;
    EXPECT_EQ(got.short_time, c.expected.short_time) << c.t_fmt;
  }
}

TEST(PosixRegional, CLocaleAndUnknownLocale) {
  // An unknown locale name falls back to the same C defaults instead of failing.
  for (const char* name : {"C", "POSIX", "xx_NO.SUCH-locale"}) {
    const os::posix::RegionalFormats got = os::posix::LocaleFormats(name);
    EXPECT_EQ(got.date_separator, "/") << name;
    EXPECT_EQ(got.time_separator, ":") << name;
    EXPECT_EQ(got.short_date, "MM/dd/yy") << name;
    EXPECT_EQ(got.short_time, "HH:mm") << name;
  }
}

TEST(PosixRegional, FacetAnswersAndLocalNowIsNow) {
  os::Regional& regional = *os::posix::Regional();
  EXPECT_FALSE(regional.DateSeparator().empty());
  EXPECT_FALSE(regional.TimeSeparator().empty());
  EXPECT_FALSE(regional.ShortDatePattern().empty());

  const os::DateTime now = regional.LocalNow();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const os::DateTime expected{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min, local.tm_sec, 0};
  os::DateTime whole = now;
  whole.millisecond = 0;
  // Both calendars are turned into instants with the same UTC conversion only so they can be
  // subtracted; two seconds allow for the clock ticking between the two readings.
  const auto gap = os::FromUtcDateTime(expected) - os::FromUtcDateTime(whole);
  EXPECT_LE(std::chrono::abs(gap), std::chrono::seconds(2));
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

}  // namespace
