// The pass over the oldest messages on its own, on files the copy pass has
// not cleaned: deleted messages in the way and stored offsets that lie.
#include <gtest/gtest.h>

#include "common/multitasker.h"
#include "platform/testing/test_host.h"
#include "repacker/entry_time.h"
#include "repacker/purge.h"
#include "repacker/tests/fixture.h"

namespace kq::repack::testing {
namespace {

// Builds sections in memory, damages some of them, and checks the offset at which passOverOldest
// says the messages to keep begin. The helper here steps from header to header by 256 plus the
// body length at byte 212 and overwrites the next offset at byte 204, leaving the lengths true.
// Files altered this way must give the same result as the clean one, which shows that the pass
// goes by lengths and not by stored offsets.
std::string withNextOffsets(std::string bytes, int32_t offset) {
  for (std::size_t at = 8; at < bytes.size();) {
    std::size_t length = static_cast<uint8_t>(bytes[at + 212]) |
                         static_cast<std::size_t>(static_cast<uint8_t>(bytes[at + 213])) << 8;
    for (int i = 0; i < 4; ++i) bytes[at + 204 + static_cast<std::size_t>(i)] = static_cast<char>(offset >> (8 * i));
    at += 256 + length;
  }
  return bytes;
}

TEST(PassOverOldest, CountsOnlyMessagesNotDeletedAndStopsAtTheTooNew) {
  auto m = numbered(8);
  m[1].deleted = m[2].deleted = true;  // 2 and 3
  m[6].entry = entryText(kNow - kHour);  // 7 is too new
  const std::string clean = sectionBytes(m);
  // A section of the first n - 1 messages ends exactly where the header of message n starts.
  auto offsetOf = [&](int number) {
    return static_cast<int64_t>(
        sectionBytes(std::vector<Msg>(m.begin(), m.begin() + (number - 1))).size());
  };
  struct Case {
    std::string name;
    std::string bytes;
    int32_t level, count;
    int64_t from;
    bool tooNew;
  };
  // With 2 and 3 deleted, 6 messages count. Level 4 drops two of them, 1 and 4, so keeping starts
  // at 5. Level 1 would drop five, but the fifth is 7, which is too new. In the cut file the
  // answer is where message 3 would end by its stored length.
  const Case cases[] = {
      {"down to the level", clean, 4, 6, offsetOf(5), false},
      {"nothing over the level", clean, 6, 6, offsetOf(1), false},
      {"stops at the too new one", clean, 1, 6, offsetOf(7), true},
      // Stored offsets pointing back to the first message change nothing.
      {"offsets pointing backwards", withNextOffsets(clean, 8), 4, 6, offsetOf(5), false},
      {"offsets past the end", withNextOffsets(clean, 1 << 30), 4, 6, offsetOf(5), false},
      {"a file cut inside a body", clean.substr(0, static_cast<std::size_t>(offsetOf(3)) + 300), 1,
       6, offsetOf(3) + 256 + static_cast<int64_t>(m[2].body.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kq::testing::TestHost t;
    t.dir.write("SEC01", c.bytes);
    OpenResult f = t.host().fs.open("SEC01", OpenMode{Access::Read});
    ASSERT_TRUE(f);
    Multitasker mt(t.host().machine);
    FlaggedQuestion question(t.console);
    std::vector<char> body(kBodyPiece);
    Pass pass{t.host(), mt, DeletionMode::DeletedOnly, question, 1, body};
    EXPECT_EQ(passOverOldest(pass, *f.file, "SEC01", c.level, c.count, purgeCutoff(t.clock)),
              c.from);
    EXPECT_EQ(t.console.out.find("Too New") != std::string::npos, c.tooNew);
  }
}

}  // namespace
}  // namespace kq::repack::testing
