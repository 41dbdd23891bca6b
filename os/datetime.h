#pragma once
// A calendar date and time without a time zone, as the core prints it ("DD/MM/YYYY HH:MM:SS"):
// either a local time (Regional::LocalNow) or a UTC time (a file's last-write time).
#include <chrono>

namespace os {

struct DateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Microseconds: the whole range of file dates (1601 to 9999) fits, which nanoseconds since 1970
// (about 1678 to 2262) do not.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The UTC calendar date and time of an instant (no time-zone conversion).
DateTime UtcDateTime(TimePoint instant);
// The instant whose UTC calendar date and time is the given one.
TimePoint FromUtcDateTime(const DateTime& utc);
// The instant of a file time given as seconds and nanoseconds since 1970, clamped to the dates a
// file stamp can show: 1601-01-01 00:00:00 to 9999-12-31 23:59:59.999999 UTC.
TimePoint FileTimeFromUnix(long long unix_seconds, long long nanos);

}  // namespace os
