#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace kq {

DateTime toDateTime(const std::tm& parts) {
  DateTime d;
  d.year = parts.tm_year + 1900;
  d.month = parts.tm_mon;
  d.day = parts.tm_mday;
  d.hour = parts.tm_hour;
  d.minute = parts.tm_min;
  d.second = parts.tm_sec;
  d.weekday = parts.tm_wday;
  d.yearDay = parts.tm_yday;
  d.dst = parts.tm_isdst > 0;
  d.utcOffset = static_cast<int>(parts.tm_gmtoff);
  return d;
}

int64_t PosixClock::now() { return static_cast<int64_t>(::time(nullptr)); }

// tzset() makes a changed TZ take effect. It runs only when TZ differs from
// the last call's: with TZ unset it looks at the system's zone file again
// on every call, which cost a program converting a million dates 85% of
// its time.
DateTime PosixClock::local(int64_t seconds) {
  const char* tz = std::getenv("TZ");
  const bool same = zoneRead_ && (tz ? zone_ && *zone_ == tz : !zone_);
  if (!same) {
    tzset();
    zoneRead_ = true;
    zone_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (!localtime_r(&t, &parts)) return DateTime{};
  return toDateTime(parts);
}

void PosixClock::sleep(int seconds) {
  if (seconds <= 0) return;
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace kq
