// The real kqrepack program with its input closed: the interactive question
// meets the end of input once, keeps the flagged messages and the run ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/test_host.h"
#include "repacker/tests/fixture.h"
#include "platform/testing/processes.h"

namespace kq::repack::testing {
namespace {

using kq::testing::readFile;
using kq::testing::startProgram;
using kq::testing::waitProgram;

using ::testing::HasSubstr;

// Starts the built program as a separate process on a temporary board, waits for it, then judges
// it by its exit code, the rewritten section and the two captured streams. A watchdog thread
// shares the process id and the ended flag with the test, so a run that never finishes becomes a
// failed expectation instead of a hung test.
TEST(RealProgram, ClosedInputAtTheQuestionKeepsFlaggedMessagesAndEnds) {
  kq::testing::TempDir dir;
  auto m = numbered(8);
  m[2].flagged = m[5].flagged = true;  // 3 and 6
  m[4].deleted = true;                 // 5
  dir.write("MSGS/SEC01", sectionBytes(m));
  // Level 7 against 8 messages gets the section worked on; dropping the deleted 5 leaves exactly
  // 7, so no purge follows.
  dir.write("KQ-BBS.CFG", configText("C:\\MSGS\\", {{levelLine(1), "7"}}));

  pid_t pid = startProgram(kq::testing::builtProgram("repacker/kqrepack"), {"C:\\KQ-BBS.CFG", "-I"},
                           {"KQ_DRIVE_C=" + dir.path()}, dir / "out.txt", dir / "err.txt");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) ::kill(pid, SIGKILL);  // a spinning program fails the test below
  });
  int status = waitProgram(pid);
  // Set before the join: the watchdog then leaves its loop within about 20 ms instead of running
  // on to the deadline.
  ended = true;
  watchdog.join();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(walk(dir.read("MSGS/SEC01")).numbers(), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8}));
  std::string out = readFile(dir / "out.txt");
  EXPECT_THAT(out, HasSubstr("Message 3 in section 1 is flagged for deletion.\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Message 6 in section 1")));
  std::string err = readFile(dir / "err.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, HasSubstr("message 3 in section 1"));
}

}  // namespace
}  // namespace kq::repack::testing
