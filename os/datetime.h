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

using TimePoint = std::chrono::system_clock::time_point;

// The UTC calendar date and time of an instant (no time-zone conversion).
DateTime UtcDateTime(TimePoint instant);
// The instant whose UTC calendar date and time is the given one.
TimePoint FromUtcDateTime(const DateTime& utc);

}  // namespace os
