// One old user record into its new form.
#include "userconv/user_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/test_host.h"
#include "tools/user_file.h"

namespace kq::usrmigr {
namespace {

using tools::oldUserRecord;

// What the new record holds, by its own offsets: where each field came
// from in the old record.
struct From {
  std::size_t to, from, width;
};
constexpr From kCarried[] = {
    {43, 29, 1}, {48, 93, 4}, {52, 84, 4}, {68, 57, 2}, {70, 59, 1}, {71, 76, 1}, {72, 77, 1},
    {73, 78, 1}, {74, 80, 1}, {75, 82, 1}, {76, 88, 1}, {77, 90, 1}, {79, 97, 2}, {81, 99, 2},
    {83, 101, 1}, {84, 122, 1}, {85, 123, 1}, {86, 124, 1},
};

void putText(std::array<uint8_t, 128>& r, std::size_t at, std::size_t width, const std::string& text) {
  std::memcpy(&r[at], text.data(), std::min(width, text.size()));
}

TEST(UserRecord, EveryFieldMovesToItsNewPlace) {
  auto old = oldUserRecord("ALICE SMITH");
  putText(old, 62, 14, std::string("ABCDEFGHIJKL\0x", 14));  // garbage after the NUL
  putText(old, 102, 20, std::string("PASSWORD\0garbage", 16));
  kq::testing::FakeClock clock;  // universal time

  const NewRecord got = convertRecord(old, clock);

  NewRecord want{};
  std::memcpy(&want[0], "ALICE SMITH", 12);  // with its NUL
  std::memcpy(&want[29], "ABCDEFGHIJKL", 13);
  std::memcpy(&want[130], "PASSWORD", 9);
  for (const From& f : kCarried) std::memcpy(&want[f.to], &old[f.from], f.width);
  const uint32_t date = 674834587;  // Tue May 21 14:03:07 1991 UTC
  for (int i = 0; i < 4; ++i) want[44 + i] = static_cast<uint8_t>(date >> (8 * i));
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

// A text without its NUL is copied to its width and no further: the next
// field keeps its own bytes.
TEST(UserRecord, TextsWithoutTheirNulStopAtTheirWidth) {
  auto old = oldUserRecord(std::string(29, 'N'));
  putText(old, 62, 14, std::string(14, 'P'));
  putText(old, 102, 20, std::string(20, 'W'));
  kq::testing::FakeClock clock;
  const NewRecord got = convertRecord(old, clock);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[0]), 29), std::string(29, 'N'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[29]), 14), std::string(14, 'P'));
  EXPECT_EQ(got[43], old[29]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[130]), 20), std::string(20, 'W'));
  EXPECT_EQ(got[150], 0);
  EXPECT_EQ(callerName(old), std::string(29, 'N'));
}

TEST(UserRecord, CallerNameEndsAtItsNul) {
  EXPECT_EQ(callerName(oldUserRecord("")), "");
  EXPECT_EQ(callerName(oldUserRecord("BOB")), "BOB");
  auto old = oldUserRecord("BOB");
  old[5] = 'X';  // after the NUL
  EXPECT_EQ(callerName(old), "BOB");
}

}  // namespace
}  // namespace kq::usrmigr
