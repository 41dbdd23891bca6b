#include "os/datetime.h"

namespace os {

DateTime UtcDateTime(TimePoint instant) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(instant);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  DateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(time.hours().count());
  out.minute = static_cast<int>(time.minutes().count());
  out.second = static_cast<int>(time.seconds().count());
  out.millisecond = static_cast<int>(time.subseconds().count());
  return out;
}

TimePoint FromUtcDateTime(const DateTime& utc) {
  using namespace std::chrono;
  const sys_days day = year{utc.year} / month{static_cast<unsigned>(utc.month)} /
                       std::chrono::day{static_cast<unsigned>(utc.day)};
  return time_point_cast<system_clock::duration>(
      day + hours{utc.hour} + minutes{utc.minute} + seconds{utc.second} +
      milliseconds{utc.millisecond});
}

}  // namespace os
