/*
 * Turns the fixed-position text of an entry time into seconds, so that two times can be compared
 * as integers. The cutoff comes from the clock's local time, written out as the same kind of field
 * and put through the same conversion, so the reckoning's peculiarities fall on both sides of a
 * comparison.
 */
#include "repacker/entry_time.h"

#include <algorithm>

#include "common/section.h"

namespace kq::repack {
namespace {

constexpr int64_t kDay = 86400;
constexpr int kZoneHours = 5;

// Leap years as the board counts them: every fourth year from 1972 to 2080.
bool countedLeap(int64_t year) { return year >= 1972 && year <= 2080 && year % 4 == 0; }

// Blanks, then decimal digits up to the first non-digit, within the field.
int64_t numberAt(std::string_view field, std::size_t at) {
  std::size_t i = at;
  while (i < field.size() && field[i] == ' ') ++i;
  int64_t n = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    // The cap is applied at each digit, so the next product stays near ten thousand million and a
    // long run of digits cannot overflow.
    n = std::min<int64_t>(n * 10 + (field[i] - '0'), 1'000'000'000);
  }
  return n;
}

}  // namespace

int64_t entryTimeSeconds(std::string_view field) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov"};
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
  field = field.substr(0, std::min<std::size_t>(field.size(), 26));

  int64_t year = numberAt(field, 20);
  int64_t days = (year - 1970) * 365;
  // A leap day counts here only once its year is over: 1991 gets 5, for 1972, 1976, 1980, 1984 and
  // 1988. The year's own is added with February below.
  for (int64_t leap = 1972; leap <= 2080 && leap < year; leap += 4) ++days;

  std::string_view month = field.size() >= 7 ? field.substr(4, 3) : std::string_view{};
  for (int m = 0; m < 11; ++m) {
    if (month == kMonths[m]) break;
    days += kLengths[m] + (m == 1 && countedLeap(year) ? 1 : 0);
  }
  days += numberAt(field, 8) - 1;
  return days * kDay + (numberAt(field, 11) + kZoneHours) * 3600 + numberAt(field, 14) * 60 +
         numberAt(field, 17);
}

int64_t purgeCutoff(Clock& clock) {
  auto field = entryTimeField(clock.localNow());
  return entryTimeSeconds(std::string_view(field.data(), field.size())) - kDay;
}

}  // namespace kq::repack
