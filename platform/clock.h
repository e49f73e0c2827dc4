#pragma once
// Wall clock and sleeping. Sleeping goes through the clock so that tests of
// the 10-second waits run instantly.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace kq {

// Broken-down local time, field meanings as in struct tm except that year is
// the full year (1991) and month counts 0 to 11.
struct DateTime {
  int year = 1970;
  int month = 0;   // 0 = January
  int day = 1;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4; // 0 = Sunday
  int yearDay = 0; // 0..365
  bool dst = false;  // daylight saving time is in force
  int utcOffset = 0; // seconds east of universal time, daylight saving included
};

// The fields of a struct tm (from localtime_r or gmtime_r).
DateTime toDateTime(const std::tm& parts);

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1 January 1970 UTC.
  virtual int64_t now() = 0;
  // The given instant in the host's local time (TZ, else the system zone).
  virtual DateTime local(int64_t seconds) = 0;
  virtual void sleep(int seconds) = 0;

  DateTime localNow() { return local(now()); }
};

class PosixClock : public Clock {
 public:
  int64_t now() override;
  DateTime local(int64_t seconds) override;
  void sleep(int seconds) override;

 private:
  bool zoneRead_ = false;
  std::optional<std::string> zone_;  // TZ as the last call found it
};

}  // namespace kq
