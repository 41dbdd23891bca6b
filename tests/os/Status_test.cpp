#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "os/datetime.h"
#include "os/status.h"

namespace {

TEST(SystemErrorMessage, IsTheSystemTextWithTheCodeInParentheses) {
  EXPECT_FALSE(os::SystemErrorText(os::kErrorNotFound).empty());
  EXPECT_EQ(os::SystemErrorMessage(os::kErrorNotFound), os::SystemErrorText(os::kErrorNotFound) + " (2)");
  const std::string five = os::SystemErrorMessage(5);
  ASSERT_GE(five.size(), 5u);
  EXPECT_EQ(five.substr(five.size() - 4), " (5)");
  // No full stop or blank before the parenthesis, whatever the system's text ends with.
  const char before = five[five.size() - 5];
  EXPECT_NE(before, '.');
  EXPECT_NE(before, ' ');
  // Codes the system does not know still give a text and the code.
  const std::string unknown = os::SystemErrorMessage(987654);
  EXPECT_NE(unknown.find("(987654)"), std::string::npos);
  EXPECT_GT(unknown.size(), std::string(" (987654)").size());
}

TEST(Status, CarriesCodeAndText) {
  const os::Status ok;
  EXPECT_TRUE(ok.Ok());
  EXPECT_EQ(ok.Code(), 0);
  EXPECT_EQ(ok.Message(), "");
  const os::Status failed = os::Status::Failure(ENOENT);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.Code(), ENOENT);
  EXPECT_EQ(failed.Message(), os::SystemErrorMessage(ENOENT));

  const os::Result<int> value(42);
  EXPECT_TRUE(value.Ok());
  EXPECT_EQ(value.Value(), 42);
  const os::Result<int> error(os::Status::Failure(EACCES));
  EXPECT_FALSE(error.Ok());
  EXPECT_EQ(error.Code(), EACCES);
}

TEST(DateTime, UtcCalendarRoundTrip) {
  const os::DateTime when{2024, 12, 9, 14, 5, 3, 750};
  const os::TimePoint instant = os::FromUtcDateTime(when);
  EXPECT_EQ(os::UtcDateTime(instant), when);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count(),
            1733753103750LL);
  // Before 1970 the fraction still counts forwards within its second.
  const os::DateTime old{1969, 12, 31, 23, 59, 59, 500};
  EXPECT_EQ(os::UtcDateTime(os::FromUtcDateTime(old)), old);
  // Leap day.
  const os::DateTime leap{2024, 2, 29, 0, 0, 0, 0};
  EXPECT_EQ(os::UtcDateTime(os::FromUtcDateTime(leap)), leap);
}

// A file time outside the years a stamp can show is clamped to them, never wrapped.
TEST(DateTime, FileTimesAreClampedToTheYearsOfAStamp) {
  struct Caso {
    long long seconds;
    long long nanos;
    os::DateTime expected;
  };
  const os::DateTime first{1601, 1, 1, 0, 0, 0, 0};
  const os::DateTime last{9999, 12, 31, 23, 59, 59, 999};
  const Caso casos[] = {
      {1733753103, 750000000, {2024, 12, 9, 14, 5, 3, 750}},
      {13569465600, 0, {2400, 1, 1, 0, 0, 0, 0}},  // beyond nanoseconds since 1970
      {-11644473600, 0, first},
      {-11644473601, 0, first},
      {-30610224000, 0, first},  // year 1000
      {253402300799, 999999999, last},
      {253402300800, 0, last},  // year 10000
      {std::numeric_limits<long long>::max(), 999999999, last},
      {std::numeric_limits<long long>::min(), 0, first},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(os::UtcDateTime(os::FileTimeFromUnix(c.seconds, c.nanos)), c.expected) << c.seconds;
  }
}

}  // namespace
