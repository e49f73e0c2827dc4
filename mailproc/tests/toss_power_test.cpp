// An unpack run (a mail bundle unpacked, its packets and a loose one
// tossed) against a power cut before each of its file changes in turn:
// after the next run every message is in its section exactly once, the
// sections walk, and nothing of the run's own is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "mailproc/tests/toss_board.h"
#include "platform/testing/fault_fs.h"

namespace kq::mail::testing {
namespace {

using kq::testing::FaultInjectionFileSystem;

class TossCut : public ::testing::Test {
 protected:
  void freshBoard() {
    b = std::make_unique<Board>();
    b->definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\nKQUNZIP\r\n");
    b->inbound("0000FFFF.MO0", "PK\x03\x04");
    b->inbound("00000001.PKT", packet(loose_));
  }

  // The archiver double, which writes the bundle's packets into the current
  // directory as an outside program does, and only while there is power.
  void archiver(FaultInjectionFileSystem& fs) {
    b->t.process.onShell = [this, &fs](const CommandLine&) {
      if (fs.isCut()) return 1;
      std::ofstream("A.PKT", std::ios::binary) << packet(first_);
      std::ofstream("B.PKT", std::ios::binary) << packet(second_);
      return 0;
    };
  }

  int unpack(FileSystem& fs) {
    Host h = b->t.hostWith(fs);
    std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-D"};
    return kq::testing::runProgram(run, h, args);
  }

  void expectExactlyOnce(const std::string& when) {
    SCOPED_TRACE(when);
    std::map<std::string, int> seen;
    for (int k = 1; k <= 3; ++k) {
      const SectionImage s = b->section(k);
      EXPECT_TRUE(s.clean) << "section " << k << ": " << s.problem;
      for (const auto& m : s.messages) ++seen[m.header.subject()];
    }
    std::map<std::string, int> want;
    for (const auto* set : {&loose_, &first_, &second_})
      for (const auto& m : *set) want[m.subject] = 1;
    EXPECT_EQ(seen, want);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(b->t.dir / "IN"))
      if (e.path().filename() != ".keep") left.push_back(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(b->t.dir / "BBS/MSGS")) {
      const std::string name = e.path().filename().string();
      if (name.rfind("SEC", 0) != 0 && name != ".keep") left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }

  const std::vector<PackedMessage> loose_ = mixed("L", 9), first_ = mixed("A", 13), second_ = mixed("B", 7);
  std::unique_ptr<Board> b;
};

TEST_F(TossCut, EveryCutRecoversToExactlyOnce) {
  freshBoard();
  int64_t changes = 0;
  {
    FaultInjectionFileSystem fs(b->host().fs, b->t.dir.path());
    archiver(fs);
    ASSERT_EQ(unpack(fs), 0) << b->out();
    changes = fs.changes();
  }
  expectExactlyOnce("a run without a cut");
  ASSERT_GT(changes, 30);

  for (int64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("power cut before change " + std::to_string(n) + " of " + std::to_string(changes));
    freshBoard();
    FaultInjectionFileSystem fs(b->host().fs, b->t.dir.path());
    archiver(fs);
    fs.cutBeforeChange(n);
    unpack(fs);
    ASSERT_TRUE(fs.isCut());
    fs.revive();
    if (n % 5 == 0) {
      // The power goes again while the next run recovers.
      fs.cutBeforeChange(1 + n % 11);
      unpack(fs);
      fs.powerCut();
      fs.revive();
    }
    EXPECT_EQ(unpack(fs), 0) << b->out() << ::testing::PrintToString(b->problems());
    expectExactlyOnce("after the recovering run");
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kq::mail::testing
