// The date and time text of the old user record as seconds since 1970.
#include "userconv/date_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "platform/testing/test_host.h"

namespace kq::usrmigr {
namespace {

using kq::testing::utc;

int32_t seconds(const std::string& text, Clock& clock) {
  std::array<uint8_t, kDateTextWidth> field{};
  for (std::size_t i = 0; i < text.size() && i < field.size(); ++i) field[i] = static_cast<uint8_t>(text[i]);
  return dateSeconds(field, clock);
}

TEST(DateText, CountsDaysMonthsAndTimeByPosition) {
  struct Case {
    const char* name;
    std::string text;
    int64_t expected;
  };
  const Case cases[] = {
      {"as the board wrote it", "Tue May 21 14:03:07 1991\n", utc(1991, 5, 21, 14, 3, 7)},
      {"lower case", "tue may 21 14:03:07 1991\n", utc(1991, 5, 21, 14, 3, 7)},
      {"mixed case", "TUE mAy 21 14:03:07 1991\n", utc(1991, 5, 21, 14, 3, 7)},
      {"the first second", "Thu Jan 01 00:00:00 1970\n", 0},
      {"December: eleven months before it", "Tue Dec 31 23:59:59 1991\n", utc(1991, 12, 31, 23, 59, 59)},
      {"29 February", "Sat Feb 29 12:00:00 1992\n", utc(1992, 2, 29, 12)},
      {"after a February of 29 days", "Sun Mar 01 00:00:00 1992\n", utc(1992, 3, 1)},
      {"after a February of 28 days", "Mon Mar 01 00:00:00 1993\n", utc(1993, 3, 1)},
      {"leap days of the years before", "Fri Jan 01 00:00:00 1988\n", utc(1988, 1, 1)},
      {"an unknown month counts all twelve", "Tue Xyz 01 00:00:00 1991\n", utc(1992, 1, 1)},
      {"all twelve of a leap year", "Wed Abc 01 00:00:00 1992\n", utc(1993, 1, 1)},
      // Only the positions of the fields are read; the rest is not checked.
      {"separators and weekday of garbage", "###\x01May#21#14#03#07#1991", utc(1991, 5, 21, 14, 3, 7)},
      {"no line end", "Tue May 21 14:03:07 1991", utc(1991, 5, 21, 14, 3, 7)},
      // A NUL ends the text for the upper-casing only: the fields after it
      // are still read where they stand.
      {"a NUL before the fields", std::string("Tue\0MAY 21 14:03:07 1991\n", 25),
       utc(1991, 5, 21, 14, 3, 7)},
      {"a NUL before the year", std::string("Tue May 21 14:03:07\0""1991\n", 25),
       utc(1991, 5, 21, 14, 3, 7)},
  };
  kq::testing::ZoneSetting zone("UTC0");
  PosixClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seconds(c.text, clock), c.expected);
  }
}

// The text is local time of the host's zone: its standard offset, and an
// hour less when the moment falls in daylight saving time.
TEST(DateText, IsLocalTimeOfTheHostsZone) {
  struct Case {
    const char* zone;
    std::string text;
    int64_t expected;
  };
  const Case cases[] = {
      {"UTC0", "Mon Jul 15 12:00:00 1991\n", utc(1991, 7, 15, 12)},
      {"UTC0", "Tue Jan 15 12:00:00 1991\n", utc(1991, 1, 15, 12)},
      {"EST5EDT", "Mon Jul 15 12:00:00 1991\n", utc(1991, 7, 15, 16)},  // summer: 4 hours west
      {"EST5EDT", "Tue Jan 15 12:00:00 1991\n", utc(1991, 1, 15, 17)},  // winter: 5 hours
      {"EST5EDT", "Tue Jan 01 00:30:00 1991\n", utc(1991, 1, 1, 5, 30)},  // hour 0
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Mon Jul 15 12:00:00 1991\n", utc(1991, 7, 15, 10)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Tue Jan 15 12:00:00 1991\n", utc(1991, 1, 15, 11)},
  };
  PosixClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    kq::testing::ZoneSetting zone(c.zone);
    EXPECT_EQ(seconds(c.text, clock), c.expected);
  }
}

// Texts of garbage give some number, never a crash or an overflow (the
// sanitizer build checks the arithmetic).
TEST(DateText, GarbageGivesANumber) {
  kq::testing::ZoneSetting zone("EST5EDT");
  PosixClock clock;
  std::mt19937 random(14);
  std::vector<std::string> texts = {std::string(26, '\0'), std::string(26, '\xff'),
                                    std::string(26, '9'), std::string(26, ' ')};
  for (int i = 0; i < 2000; ++i) {
    std::string t(26, '\0');
    for (char& c : t) c = static_cast<char>(random() & 0xFF);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    const int32_t first = seconds(t, clock);
    EXPECT_EQ(seconds(t, clock), first);
  }
}

}  // namespace
}  // namespace kq::usrmigr
