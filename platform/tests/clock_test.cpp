/*
 * Compares PosixClock with known moments and with the system's own time, and shows how FakeClock
 * differs from it. The local-time cases set TZ first, then ask the clock and check the broken-down
 * result field by field. FakeClock is run under a zone other than UTC to show that TZ does not
 * touch it, and its sleeps move its own time forward without waiting.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/testing/test_host.h"

namespace kq {
namespace {


constexpr int64_t kTuesday = 674834587;  // Tue May 21 14:03:07 1991 UTC

TEST(PosixClock, GivesLocalTimeOfTheZoneInTz) {
  struct Case {
    const char* zone;
    int64_t seconds;
    // Month, weekday and yearDay count from 0, with Sunday as weekday 0, and utcOffset is in
    // seconds east of UTC. 21 May is month 4 and yearDay 31+28+31+30+20 = 140.
    DateTime expected;
  };
  const Case cases[] = {
      {"UTC0", kTuesday, {1991, 4, 21, 14, 3, 7, 2, 140, false, 0}},
      {"EST5EDT,M4.1.0,M10.5.0", kTuesday, {1991, 4, 21, 10, 3, 7, 2, 140, true, -4 * 3600}},
      // 1 Jan 1991 0:00 UTC
      {"EST5EDT,M4.1.0,M10.5.0", 662688000, {1990, 11, 31, 19, 0, 0, 1, 364, false, -5 * 3600}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 662688000, {1991, 0, 1, 1, 0, 0, 2, 0, false, 3600}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kTuesday, {1991, 4, 21, 16, 3, 7, 2, 140, true, 7200}},
  };
  PosixClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    testing::ZoneSetting zone(c.zone);
    DateTime d = clock.local(c.seconds);
    EXPECT_EQ(d.year, c.expected.year);
    EXPECT_EQ(d.month, c.expected.month);
    EXPECT_EQ(d.day, c.expected.day);
    EXPECT_EQ(d.hour, c.expected.hour);
    EXPECT_EQ(d.minute, c.expected.minute);
    EXPECT_EQ(d.second, c.expected.second);
    EXPECT_EQ(d.weekday, c.expected.weekday);
    EXPECT_EQ(d.yearDay, c.expected.yearDay);
    EXPECT_EQ(d.dst, c.expected.dst);
    EXPECT_EQ(d.utcOffset, c.expected.utcOffset);
  }
}

TEST(PosixClock, NowIsTheSystemTime) {
  PosixClock clock;
  int64_t before = static_cast<int64_t>(::time(nullptr));
  int64_t now = clock.now();
  EXPECT_GE(now, before);
  // Leaves two seconds of slack for the time that may pass between the two readings.
  EXPECT_LE(now, before + 2);
  clock.sleep(0);  // returns at once
}

TEST(FakeClock, StaysInUtcAndSleepsInstantly) {
  testing::ZoneSetting zone("EST5EDT,M4.1.0,M10.5.0");
  testing::FakeClock clock;
  // In this zone local time would be 10:03:07; the fake gives 14:03:07, the UTC time of kTuesday,
  // where it starts.
  DateTime d = clock.localNow();
  EXPECT_EQ(d.hour, 14);
  EXPECT_EQ(d.minute, 3);
  EXPECT_EQ(d.second, 7);
  EXPECT_EQ(d.weekday, 2);
  int woken = 0;
  clock.onSleep = [&] {
    ++woken;
    EXPECT_EQ(clock.now(), kTuesday + 10 * woken);  // time has moved on when it is called
  };
  clock.sleep(10);
  clock.sleep(10);
  EXPECT_EQ(clock.sleeps, (std::vector<int>{10, 10}));
  EXPECT_EQ(woken, 2);
  // The month counts from 0 here too, so this is 31 December, two seconds before 2027 begins in
  // UTC.
  clock.setLocal(2026, 11, 31, 23, 59, 58);
  EXPECT_EQ(clock.now(), 1798761598);
  d = clock.localNow();
  EXPECT_EQ(d.month, 11);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.second, 58);
}

}  // namespace
}  // namespace kq
