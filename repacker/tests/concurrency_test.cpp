// kqrepack and the mail processor's tosser (kqmail -U) at work on the same
// section files at the same time: each waits for the file the other holds,
// no message is lost or stored twice, and every section walks cleanly.
#include <fcntl.h>
#include <signal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "platform/testing/test_host.h"
#include "repacker/tests/fixture.h"
#include "platform/testing/processes.h"
#include "repacker/tests/echo_packet.h"
#include "tools/board_config.h"
#include "mailproc/packet_build.h"

namespace kq::repack::testing {
namespace {

using kq::testing::readFile;
using kq::testing::startProgram;
using kq::testing::waitProgram;

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// True while some program holds a lock on the file; asks without taking one,
// so that it never makes the programs under test wait.
bool heldByAnother(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string packet(const std::vector<std::pair<std::string, std::string>>& messages) {
  return echoPacket(messages, [](const std::string& subject) {
    return "Tossed while the sections are repacked: " + subject + "\rSEEN-BY: 100/1 5\r\x01PATH: 100/1\r";
  });
}

TEST(CompetingTosser, BothWaitAndEveryMessageStaysExactlyOnce) {
  kq::testing::TempDir dir;
  tools::BoardSpec spec;
  spec.sections = {{"ECHO1 First area", 'E', 100, 1, "NN", 0},
                   {"ECHO2 Second area", 'E', 100, 1, "NN", 2000},
                   {"NETMAIL Net mail", 'N', 100, 1, "NN", 0}};
  dir.write("KQ-BBS.CFG", tools::boardConfigText(spec));
  dir.write("KQMAIL.DEF",
            "C:\\KQ-BBS.CFG\r\nC:\\MAIL\\IN\r\nC:\\MAIL\\OUT\r\nKQZIP\r\nKQUNZIP\r\nKQUNARC\r\n"
            "KQUNZOO\r\nKQUNLZH\r\nNONE\r\n");
  dir.write("MAIL/OUT/.keep", "");
  // kqmail reads its definitions file from beside its own program file.
  std::filesystem::copy_file(std::string(KQ_BINARY_DIR) + "/mailproc/kqmail", dir / "kqmail");

  // The board's own messages: old, a tenth of them deleted.
  std::map<int, std::vector<Msg>> original;
  for (auto [n, count] : {std::pair{1, 30000}, {2, 3000}}) {
    original[n] = boardMail(count, 1200, 10, 7);
    dir.write(sectionFile(n), sectionBytes(original[n]));
  }
  const std::string sec01 = dir / "MSGS/SEC01";

  // First toss: a long run of ECHO1 messages, so the tosser holds SEC01
  // when kqrepack starts.
  std::vector<std::pair<std::string, std::string>> first, second;
  for (int i = 1; i <= 20000; ++i) first.push_back({"ECHO1", "T1-" + std::to_string(i)});
  for (int i = 1; i <= 200; ++i) first.push_back({"ECHO2", "T1-" + std::to_string(20000 + i)});
  for (int i = 1; i <= 300; ++i) {
    second.push_back({i % 2 ? "ECHO1" : "ECHO2", "T2-" + std::to_string(i)});
  }
  dir.write("MAIL/IN/00000001.PKT", packet(first));

  const std::string wait01 = "Waiting 10 Seconds for Access to C:\\MSGS\\SEC01";
  auto waitingFor01 = [&](const char* output) {
    return waitUntil([&] { return readFile(dir / output).find(wait01) != std::string::npos; },
                     std::chrono::seconds(30));
  };

  pid_t toss1 = startProgram(dir / "kqmail", {"-U"}, {"KQ_DRIVE_C=" + dir.path()}, dir / "toss1.out",
                             dir / "toss1.err");
  ASSERT_TRUE(waitUntil([&] { return heldByAnother(sec01); }, std::chrono::seconds(20)))
      << "the tosser never took SEC01";
  // The tosser stands still with SEC01 until kqrepack has found it taken; on
  // a busy machine it could otherwise be done with SEC01 before kqrepack
  // gets there.
  ::kill(toss1, SIGSTOP);
  pid_t repack = startProgram(kq::testing::builtProgram("repacker/kqrepack"),
                              {"C:\\KQ-BBS.CFG", "-D", "-P30000"}, {"KQ_DRIVE_C=" + dir.path()},
                              dir / "repack.out", dir / "repack.err");
  waitingFor01("repack.out");  // the checks at the end tell when it never does
  ::kill(toss1, SIGCONT);
  EXPECT_EQ(waitProgram(toss1), 0) << readFile(dir / "toss1.out") << readFile(dir / "toss1.err");

  // Second toss, once kqrepack is back from its wait and holds SEC01; it
  // stands still with SEC01 until the tosser has found it taken.
  dir.write("MAIL/IN/00000002.PKT", packet(second));
  ASSERT_TRUE(waitUntil([&] { return heldByAnother(sec01); }, std::chrono::seconds(30)))
      << "kqrepack never took SEC01";
  ::kill(repack, SIGSTOP);
  pid_t toss2 = startProgram(dir / "kqmail", {"-U"}, {"KQ_DRIVE_C=" + dir.path()}, dir / "toss2.out",
                             dir / "toss2.err");
  waitingFor01("toss2.out");
  ::kill(repack, SIGCONT);
  EXPECT_EQ(waitProgram(repack), 0) << readFile(dir / "repack.err");
  EXPECT_EQ(waitProgram(toss2), 0) << readFile(dir / "toss2.out") << readFile(dir / "toss2.err");

  EXPECT_THAT(readFile(dir / "repack.out"), HasSubstr(wait01));
  EXPECT_THAT(readFile(dir / "toss2.out"), HasSubstr(wait01));

  // Every tossed message once, in the section of its area; the board's own
  // messages at most once, the deleted ones gone, and what the purge left
  // is the newest of them without a gap.
  std::map<std::string, int> tossed;
  for (auto [n, area] : {std::pair{1, "ECHO1"}, {2, "ECHO2"}}) {
    SCOPED_TRACE(area);
    Walked w = walk(dir.read(sectionFile(n)));
    EXPECT_EQ(w.problem, "");
    std::vector<int32_t> own;
    for (const Msg& m : w.messages) {
      if (m.subject[0] == 'T') {
        ++tossed[m.subject];
        bool firstToss = m.subject.rfind("T1-", 0) == 0;
        int i = std::stoi(m.subject.substr(3));
        std::string expectedArea = firstToss ? (i <= 20000 ? "ECHO1" : "ECHO2")
                                             : (i % 2 ? "ECHO1" : "ECHO2");
        EXPECT_EQ(expectedArea, area) << m.subject;
      } else {
        ASSERT_EQ(m.subject, "M" + std::to_string(m.number));
        EXPECT_FALSE(original[n][static_cast<std::size_t>(m.number - 1)].deleted);
        EXPECT_EQ(m.body, original[n][static_cast<std::size_t>(m.number - 1)].body);
        own.push_back(m.number);
      }
    }
    std::vector<int32_t> newest;
    for (const Msg& m : original[n]) {
      if (!m.deleted) newest.push_back(m.number);
    }
    ASSERT_LE(own.size(), newest.size());
    newest.erase(newest.begin(), newest.end() - static_cast<std::ptrdiff_t>(own.size()));
    EXPECT_EQ(own, newest);
  }
  EXPECT_EQ(tossed.size(), first.size() + second.size());
  for (const auto& [subject, times] : tossed) EXPECT_EQ(times, 1) << subject;
}

}  // namespace
}  // namespace kq::repack::testing
