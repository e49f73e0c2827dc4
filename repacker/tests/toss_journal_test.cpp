// kqrepack beside the tosser: a section that a toss has appended to is not
// rewritten until that toss is done. A toss at work is waited for; one that
// was cut short leaves its sections to the next kqmail -U, which finishes it
// from what it finds after the lengths its journal names. And the two
// programs killed over and over side by side: every tossed message ends up
// in its section exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "mailproc/kqmail.h"
#include "mailproc/packet_build.h"
#include "mailproc/tosser.h"
#include "platform/testing/test_host.h"
#include "repacker/kqrepack.h"
#include "repacker/tests/fixture.h"
#include "repacker/tests/echo_packet.h"
#include "platform/testing/processes.h"
#include "tools/board_config.h"

namespace kq::repack::testing {
namespace {

using kq::testing::readFile;
using kq::testing::startProgram;
using kq::testing::waitProgram;
using ::testing::HasSubstr;
using ::testing::Not;

std::string packetOf(const std::vector<std::pair<std::string, std::string>>& messages) {
  return echoPacket(messages, [](const std::string& subject) {
    return "Tossed beside kqrepack: " + subject + "\r" + std::string(300, 'z') + "\r";
  });
}

tools::BoardSpec boardSpec() {
  tools::BoardSpec spec;
  spec.sections = {{"ECHO1 First area", 'E', 100, 1, "NN", 5},
                   {"ECHO2 Second area", 'E', 100, 1, "NN", 5},
                   {"ECHO3 Third area", 'E', 100, 1, "NN", 5},
                   {"NETMAIL Net mail", 'N', 100, 1, "NN", 0}};
  return spec;
}

Settings tosserSettings() {
  Settings s;
  s.sectionPrefix = "C:\\MSGS\\";
  const auto spec = boardSpec();
  for (std::size_t i = 0; i < spec.sections.size(); ++i) s.sections[i].name = spec.sections[i].name;
  return s;
}

// A board with old messages (a few deleted) in ECHO1 to ECHO3, each over its
// purge level of 5, and the mail processor's definitions.
class RepackBesideToss : public ::testing::Test {
 protected:
  void SetUp() override {
    t.env.set("KQ_DRIVE_C", t.dir.path());
    t.dir.write("KQ-BBS.CFG", tools::boardConfigText(boardSpec()));
    t.dir.write("MAIL/IN/.keep", "");
    for (int n = 1; n <= 3; ++n) {
      auto m = numbered(12);
      for (Msg& msg : m) msg.deleted = msg.number % 4 == 0;
      t.dir.write(sectionFile(n), sectionBytes(m));
    }
  }
  std::string section(int n) const { return t.dir.read(sectionFile(n)); }
  int repack() {
    return kq::testing::runProgram(run, t.host(), {"kqrepack", "C:\\KQ-BBS.CFG", "-D"});
  }
  int unpack() {
    return kq::testing::runProgram(mail::run, t.host(),
                                   {"KQMAIL.EXE", "-U", "-CC:\\KQ-BBS.CFG", "-IC:\\MAIL\\IN"});
  }
  std::map<std::string, int> tossedIn(int n) const {
    std::map<std::string, int> seen;
    for (const Msg& m : walk(section(n)).messages)
      if (m.subject[0] == 'T') ++seen[m.subject];
    return seen;
  }

  kq::testing::TestHost t;
};

TEST_F(RepackBesideToss, ASectionOfAnInterruptedTossIsLeftToTheNextToss) {
  t.dir.write("MAIL/IN/00000001.PKT",
              packetOf({{"ECHO1", "T1"}, {"ECHO2", "T2"}, {"ECHO1", "T3"}, {"ECHO2", "T4"}}));
  // Killed right before the packet's deletion: its journal names SEC01 and
  // SEC02.
  ASSERT_EQ(mail::tossPacketFile(t.host(), tosserSettings(), "C:\\MAIL\\IN\\00000001.PKT"), 0);
  const std::string first = section(1), second = section(2);
  EXPECT_EQ(repack(), 0);
  EXPECT_EQ(section(1), first);
  EXPECT_EQ(section(2), second);
  EXPECT_EQ(walk(section(3)).numbers(), (std::vector<int32_t>{6, 7, 9, 10, 11})) << "SEC03 is repacked";
  ASSERT_EQ(t.console.errors.size(), 2u) << ::testing::PrintToString(t.console.errors);
  EXPECT_THAT(t.console.errors[0], HasSubstr("C:\\MSGS\\SEC01 is named by C:\\MSGS\\TOSS0000.JNL"));
  EXPECT_THAT(t.console.errors[1], HasSubstr("C:\\MSGS\\SEC02 is named by C:\\MSGS\\TOSS0000.JNL"));

  // The toss is finished, nothing filed twice; then the sections are free.
  t.console.errors.clear();
  ASSERT_EQ(unpack(), 0) << t.console.out;
  EXPECT_EQ(tossedIn(1), (std::map<std::string, int>{{"T1", 1}, {"T3", 1}}));
  EXPECT_EQ(tossedIn(2), (std::map<std::string, int>{{"T2", 1}, {"T4", 1}}));
  EXPECT_FALSE(t.dir.exists("MSGS/TOSS0000.JNL"));
  EXPECT_EQ(repack(), 0);
  for (int n : {1, 2}) {
    Walked w = walk(section(n));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.messages.size(), 5u);  // purged down to the level: the two tossed and three old
  }
  EXPECT_EQ(tossedIn(1), (std::map<std::string, int>{{"T1", 1}, {"T3", 1}}));
  for (const std::string& e : t.console.errors) EXPECT_THAT(e, Not(HasSubstr("SEC0"))) << e;
}

TEST_F(RepackBesideToss, ATossAtWorkIsWaitedForWithTheWaitingLine) {
  t.dir.write("MAIL/IN/00000001.PKT", packetOf({{"ECHO1", "T1"}}));
  ASSERT_EQ(mail::tossPacketFile(t.host(), tosserSettings(), "C:\\MAIL\\IN\\00000001.PKT"), 0);
  // The toss is still at work: it holds its journal. It ends during the
  // repacker's first wait, its packet deleted and its journal gone.
  auto held = t.host().fs.open("C:\\MSGS\\TOSS0000.JNL",
                               {Access::Write, Share::DenyReadWrite, Disposition::OpenExisting});
  ASSERT_TRUE(held);
  t.clock.onSleep = [&] {
    t.host().fs.remove("C:\\MAIL\\IN\\00000001.PKT");
    t.host().fs.remove("C:\\MSGS\\TOSS0000.JNL");
    held.file.reset();
  };
  EXPECT_EQ(repack(), 0);
  EXPECT_THAT(t.console.out, HasSubstr("Waiting 10 Seconds for Access to C:\\MSGS\\TOSS0000.JNL\n"));
  EXPECT_EQ(t.clock.sleeps, std::vector<int>{10});
  EXPECT_EQ(tossedIn(1), (std::map<std::string, int>{{"T1", 1}}));
  EXPECT_EQ(walk(section(1)).messages.size(), 5u);
  EXPECT_TRUE(t.console.errors.empty()) << t.console.errors[0];
}

// kqmail -U and kqrepack -D started together round after round on a board
// that keeps receiving mail, both killed at points of a seeded random
// sequence; afterwards clean runs finish the work. Every tossed message is
// in its section exactly once, the board's own messages at most once, and
// every section walks.
TEST(KilledSideBySide, TossAndRepackKilledOverAndOverStoreEveryMessageOnce) {
  kq::testing::TempDir dir;
  dir.write("KQ-BBS.CFG", tools::boardConfigText(boardSpec()));
  dir.write("KQMAIL.DEF", "C:\\KQ-BBS.CFG\r\nC:\\MAIL\\IN\r\nC:\\MAIL\\OUT\r\nKQZIP\r\nKQUNZIP\r\n");
  dir.write("MAIL/OUT/.keep", "");
  std::filesystem::copy_file(std::string(KQ_BINARY_DIR) + "/mailproc/kqmail", dir / "kqmail");
  std::map<int, std::vector<Msg>> original;
  for (int n = 1; n <= 3; ++n) {
    original[n] = boardMail(400, 600, 9, 4);
    dir.write(sectionFile(n), sectionBytes(original[n]));
  }

  const std::vector<std::string> drive{"KQ_DRIVE_C=" + dir.path()};
  const std::string kqrepack = kq::testing::builtProgram("repacker/kqrepack");
  std::mt19937 rng(20261225);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0, tossed = 0;
  std::map<std::string, std::string> areaOf;
  while (std::chrono::steady_clock::now() < limit && rounds < 40) {
    ++rounds;
    // Two packets a round, their messages over the three echo areas.
    for (int p = 0; p < 2; ++p) {
      std::vector<std::pair<std::string, std::string>> messages;
      for (int m = 0; m < 150; ++m) {
        const std::string area = "ECHO" + std::to_string(1 + rng() % 3);
        const std::string subject = "T" + std::to_string(++tossed);
        areaOf[subject] = area;
        messages.push_back({area, subject});
      }
      char name[32];
      std::snprintf(name, sizeof name, "MAIL/IN/%08X.PKT", static_cast<unsigned>(tossed));
      dir.write(name, packetOf(messages));
    }
    const pid_t toss = startProgram(dir / "kqmail", {"-U"}, drive, dir / "toss.out",
                                    dir / ("toss" + std::to_string(rounds) + ".err"));
    const pid_t repack = startProgram(kqrepack, {"C:\\KQ-BBS.CFG", "-D"}, drive, dir / "repack.out",
                                      dir / "repack.err");
    const auto tossKill = std::chrono::microseconds(rng() % 60000);
    const auto repackKill = std::chrono::microseconds(rng() % 60000);
    std::this_thread::sleep_for(std::min(tossKill, repackKill));
    ::kill(tossKill < repackKill ? toss : repack, SIGKILL);
    std::this_thread::sleep_for(std::max(tossKill, repackKill) - std::min(tossKill, repackKill));
    ::kill(tossKill < repackKill ? repack : toss, SIGKILL);
    waitProgram(toss);
    waitProgram(repack);
  }

  // The clean runs: the toss finishes what was left, then the repack.
  ASSERT_EQ(waitProgram(startProgram(dir / "kqmail", {"-U"}, drive, dir / "toss.out", dir / "toss.err")), 0)
      << readFile(dir / "toss.err");
  ASSERT_EQ(waitProgram(startProgram(kqrepack, {"C:\\KQ-BBS.CFG", "-D"}, drive, dir / "repack.out",
                                     dir / "repack.err")), 0)
      << readFile(dir / "repack.err");
  std::map<std::string, int> seen;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("section " + std::to_string(n));
    Walked w = walk(dir.read(sectionFile(n)));
    EXPECT_EQ(w.problem, "");
    std::map<int32_t, int> own;
    for (const Msg& m : w.messages) {
      if (m.subject[0] == 'T') {
        ++seen[m.subject];
        EXPECT_EQ(areaOf[m.subject], "ECHO" + std::to_string(n)) << m.subject;
      } else {
        EXPECT_EQ(++own[m.number], 1) << "board message " << m.number << " twice";
        EXPECT_FALSE(original[n][static_cast<std::size_t>(m.number - 1)].deleted);
      }
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(tossed)) << rounds << " rounds";
  for (const auto& [subject, times] : seen) EXPECT_EQ(times, 1) << subject;
  std::printf("%d rounds, %d messages tossed\n", rounds, tossed);
  if (HasFailure()) for (int r = 1; r <= rounds; ++r) std::printf("round %d: %s\n", r, readFile(dir / ("toss" + std::to_string(r) + ".err")).c_str());
}

}  // namespace
}  // namespace kq::repack::testing
