#include "userconv/date_text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kq::usrmigr {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kHour = 3600;
constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Every fourth year from 1972 before `year` adds a day.
int64_t leapDaysBefore(int64_t year) { return year > 1972 ? (year - 1969) / 4 : 0; }

int64_t monthLength(int month, int64_t year) {
  switch (month) {
    case 1: return year % 4 == 0 ? 29 : 28;
    case 3: case 5: case 8: case 10: return 30;
    default: return 31;
  }
}

// The seconds of the text's fields as if it were universal time, with the
// hour counted from 1: the zone's step below adds the hour back.
int64_t fieldSeconds(const std::array<uint8_t, kDateTextWidth>& t) {
  auto digit = [&](std::size_t at) { return static_cast<int64_t>(t[at]) - '0'; };
  auto twoDigits = [&](std::size_t at) { return digit(at) * 10 + digit(at + 1); };
  const int64_t year = digit(20) * 1000 + digit(21) * 100 + digit(22) * 10 + digit(23);
  int64_t days = (year - 1970) * 365 + leapDaysBefore(year);
  // A month name that matches none counts all twelve months.
  for (int month = 0; month < 12 && std::memcmp(&t[4], kMonths[month], 3) != 0; ++month)
    days += monthLength(month, year);
  days += twoDigits(8) - 1;
  return days * kSecondsPerDay + (twoDigits(11) - 1) * kHour + twoDigits(14) * 60 + twoDigits(17);
}

}  // namespace

int32_t dateSeconds(std::span<const uint8_t, kDateTextWidth> text, Clock& clock) {
  // Upper case up to the text's end, as the old software did in place; the
  // bytes after a NUL stay as they are and are read by position all the same.
  std::array<uint8_t, kDateTextWidth> t;
  std::copy(text.begin(), text.end(), t.begin());
  for (std::size_t i = 0; i < kDateTextWidth && t[i] != 0; ++i)
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<uint8_t>(t[i] - 'a' + 'A');
  int64_t seconds = fieldSeconds(t);

  // The zone's standard offset west of universal time, then the hour taken
  // off above unless the moment falls in daylight saving time.
  const DateTime near = clock.local(seconds);
  seconds -= near.utcOffset - (near.dst ? kHour : 0);
  if (!clock.local(seconds).dst) seconds += kHour;
  // Stored as 32 bits; a text of garbage wraps rather than overflows.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}

}  // namespace kq::usrmigr
