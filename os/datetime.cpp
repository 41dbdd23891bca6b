/*
 * Converts between instants and their UTC calendar date and time, and turns Unix file times into
 * instants kept within the range file stamps can show. FileTimeFromUnix relies on FromUtcDateTime
 * for its two bounds.
 */
#include "os/datetime.h"

#include <algorithm>

namespace os {

DateTime UtcDateTime(TimePoint instant) {
  using namespace std::chrono;
  // floor rounds toward the past, so an instant before 1970 lands on the right day: -1 µs gives
  // day 1969-12-31 and in_day 86,399,999, printed as 23:59:59.999.
  const auto ms = floor<milliseconds>(instant);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const long long in_day = (ms - day).count();  // 0 to 86,399,999: plain division is cheaper than hh_mm_ss
  DateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(in_day / 3'600'000);
  out.minute = static_cast<int>(in_day / 60'000 % 60);
  out.second = static_cast<int>(in_day / 1'000 % 60);
  out.millisecond = static_cast<int>(in_day % 1'000);
  return out;
}

TimePoint FromUtcDateTime(const DateTime& utc) {
  using namespace std::chrono;
  const sys_days day = year{utc.year} / month{static_cast<unsigned>(utc.month)} /
                       std::chrono::day{static_cast<unsigned>(utc.day)};
  return time_point_cast<TimePoint::duration>(
      day + hours{utc.hour} + minutes{utc.minute} + seconds{utc.second} +
      milliseconds{utc.millisecond});
}

TimePoint FileTimeFromUnix(long long unix_seconds, long long nanos) {
  using namespace std::chrono;
  // The bounds are computed once, on the first call.
  static const TimePoint first = FromUtcDateTime({1601, 1, 1, 0, 0, 0, 0});
  static const TimePoint last = FromUtcDateTime({9999, 12, 31, 23, 59, 59, 999}) + microseconds{999};
  // Compared in seconds first, so a huge value cannot overflow the conversion.
  if (unix_seconds < floor<seconds>(first.time_since_epoch()).count()) return first;
  if (unix_seconds > floor<seconds>(last.time_since_epoch()).count()) return last;
  const TimePoint instant{seconds{unix_seconds} + duration_cast<microseconds>(nanoseconds{nanos})};
  // The clamp catches nanoseconds that carry an in-range second past a bound, such as the last
  // allowed second plus 2,000,000,000 ns.
  return std::clamp(instant, first, last);
}

}  // namespace os
