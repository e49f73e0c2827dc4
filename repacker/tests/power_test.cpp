// kqrepack against a power cut before each of its file changes in turn: the
// section on disk afterwards is whole and is the old one, the repacked one
// or the purged one, never a copy cut short or no file at all; a side file
// for damage is on disk whenever the section it came from was replaced; and
// the next run finishes the job.
#include <gtest/gtest.h>

#include "platform/testing/fault_fs.h"
#include "repacker/tests/board.h"

namespace kq::repack::testing {
namespace {

using kq::testing::FaultInjectionFileSystem;

class RepackCut : public Board {
 protected:
  int repackOn(FileSystem& fs) {
    Host h = t.hostWith(fs);
    std::vector<std::string> args{"kqrepack", "C:\\KQ-BBS.CFG", "-D", "-P6"};
    return kq::testing::runProgram(kq::repack::run, h, args);
  }
};

TEST_F(RepackCut, EveryCutLeavesAWholeSectionAndTheNextRunFinishes) {
  // Section 1: twelve messages, every third deleted; purged to six.
  // Section 2: the same, with a stray message after the highest, which is
  // kept aside.
  auto messages = numbered(12);
  for (Msg& m : messages) m.deleted = m.number % 3 == 0;
  const std::string first = sectionBytes(messages);
  const std::string second = first + messageBytes(numbered(13)[12], static_cast<int32_t>(first.size() + 256 + 31));
  const std::vector<int32_t> repacked{1, 2, 4, 5, 7, 8, 10, 11}, purged{4, 5, 7, 8, 10, 11};
  auto fresh = [&] {
    putSection(1, first);
    putSection(2, second);
    for (const char* n : {"MSGS/SEC01.TMP", "MSGS/SEC02.TMP", "MSGS/SEC02.D00", "MSGS/SEC02.D01"})
      std::remove((t.dir / n).c_str());
  };
  fresh();
  int64_t changes = 0;
  {
    FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    EXPECT_EQ(repackOn(fs), kKeptAsideExit);
    changes = fs.changes();
  }
  ASSERT_EQ(walk(section(1)).numbers(), purged);
  ASSERT_EQ(walk(section(2)).numbers(), purged);
  ASSERT_GT(changes, 10);

  for (int64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("power cut before change " + std::to_string(n) + " of " + std::to_string(changes));
    fresh();
    FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    fs.cutBeforeChange(n);
    repackOn(fs);
    ASSERT_TRUE(fs.isCut());
    fs.revive();
    for (int s : {1, 2}) {
      SCOPED_TRACE("section " + std::to_string(s));
      ASSERT_TRUE(t.dir.exists(file(s)));
      const std::string bytes = section(s);
      if (bytes == (s == 1 ? first : second)) continue;
      Walked w = walk(bytes);
      EXPECT_EQ(w.problem, "");
      EXPECT_TRUE(w.numbers() == repacked || w.numbers() == purged) << ::testing::PrintToString(w.numbers());
      if (s == 2) {
        // Replaced: what it left out was kept first.
        ASSERT_TRUE(t.dir.exists("MSGS/SEC02.D00"));
        EXPECT_TRUE(t.dir.read("MSGS/SEC02.D00") == second.substr(first.size()));
      }
    }
    EXPECT_NE(repackOn(fs), 1);
    EXPECT_EQ(walk(section(1)).numbers(), purged);
    EXPECT_EQ(walk(section(2)).numbers(), purged);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kq::repack::testing
