// The entry time conversion and the purge cutoff.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/testing/test_host.h"
#include "repacker/entry_time.h"

namespace kq::repack {
namespace {

using kq::testing::utc;

constexpr int64_t kFiveHours = 5 * 3600;

std::string field(const std::string& text) {
  std::string f = text;
  f.resize(24, ' ');
  f += '\n';
  f += '\0';
  return f;
}

TEST(EntryTime, ConvertsByFixedPositions) {
  struct Case {
    std::string text;
    int64_t seconds;
  };
  const Case cases[] = {
      {"Thu Jan 01 00:00:00 1970", kFiveHours},
      {"Tue May 21 14:03:07 1991", utc(1991, 5, 21, 14, 3, 7) + kFiveHours},
      {"Sat Feb 29 23:59:59 1992", utc(1992, 2, 29, 23, 59, 59) + kFiveHours},
      {"Wed Mar 01 00:00:00 2000", utc(2000, 3, 1, 0, 0, 0) + kFiveHours},
      {"Wed Dec 31 19:00:00 1975", utc(1975, 12, 31, 19, 0, 0) + kFiveHours},
      {"Tue Nov 30 10:00:00 2077", utc(2077, 11, 30, 10, 0, 0) + kFiveHours},
      // Hour 19 plus 5 runs into the next day, as the reckoning says.
      {"Mon Jun 03 19:30:00 1991", utc(1991, 6, 4, 0, 30, 0)},
      // Leap days are counted up to 2080 only: 2084 to 2096 bring none.
      {"Thu Mar 01 00:00:00 2100", utc(2100, 3, 1, 0, 0, 0) - 4 * 86400 + kFiveHours},
      {"Tue Feb 29 00:00:00 2084", utc(2084, 2, 29, 0, 0, 0) + kFiveHours},
      {"Wed Mar 01 00:00:00 2084", utc(2084, 3, 1, 0, 0, 0) - 86400 + kFiveHours},
      // A month name that is none of January to November counts as December.
      {"Mon xxx 01 00:00:00 1991", utc(1991, 12, 1, 0, 0, 0) + kFiveHours},
      {"Mon may 01 00:00:00 1991", utc(1991, 12, 1, 0, 0, 0) + kFiveHours},
      // Blanks before a number are passed over; reading stops at a non-digit.
      {"Wed May  1  9: 5: 3 1991", utc(1991, 5, 1, 9, 5, 3) + kFiveHours},
      {"Wed May 1x 09:05:03 1991", utc(1991, 5, 1, 9, 5, 3) + kFiveHours},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryTimeSeconds(field(c.text)), c.seconds) << c.text;
  }
}

TEST(EntryTime, StaysInsideTheField) {
  // Digits running to the end of the 26 bytes, and fields cut short, are
  // read only as far as they go.
  std::string allDigits(26, '7');
  EXPECT_NO_FATAL_FAILURE(entryTimeSeconds(allDigits));
  EXPECT_EQ(entryTimeSeconds(std::string_view(allDigits).substr(0, 26)),
            entryTimeSeconds(allDigits + "123456"));
  EXPECT_EQ(entryTimeSeconds(""), entryTimeSeconds(std::string(26, '\0')));
  EXPECT_EQ(entryTimeSeconds("Thu Jan 01"), entryTimeSeconds(field("Thu Jan 01")));
}

TEST(EntryTime, CutoffIsTheLocalClockInTheSameReckoningLessADay) {
  kq::testing::FakeClock clock;  // local time is UTC here
  clock.set(utc(1991, 5, 21, 14, 3, 7));
  int64_t cutoff = purgeCutoff(clock);
  EXPECT_EQ(cutoff, utc(1991, 5, 20, 14, 3, 7) + kFiveHours);
  // Entered just under a day before the start: too new; a day or more: old.
  EXPECT_GT(entryTimeSeconds(field("Mon May 20 14:03:08 1991")), cutoff);
  EXPECT_EQ(entryTimeSeconds(field("Mon May 20 14:03:07 1991")), cutoff);
  EXPECT_LT(entryTimeSeconds(field("Mon May 20 14:03:06 1991")), cutoff);
}

}  // namespace
}  // namespace kq::repack
