// NUMOFF against the BIOS byte as plain memory, against a recording double of
// the console's keyboard requests, and as the real program off any console.
#include "numlock/numoff.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/testing/test_host.h"
#include "tools/tests/tool_run.h"

namespace kq::numoff {
namespace {

using Request = kq::testing::RecordingKeyboard::Request;
constexpr uint8_t kNum = ConsoleKeyboard::kNumLock;
constexpr uint8_t kCaps = ConsoleKeyboard::kCapsLock;
constexpr uint8_t kScroll = ConsoleKeyboard::kScrollLock;

// The byte as DOS keeps it: bit 5 cleared, the other seven kept.
TEST(Numoff, ClearsBitFiveOfTheFlagByteOnly) {
  struct Case {
    uint8_t before, after;
  };
  const Case cases[] = {{0x20, 0x00}, {0x00, 0x00}, {0x70, 0x50}, {0xFF, 0xDF}, {0x5F, 0x5F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    kq::testing::TestHost t;
    t.machine.poke(0x0040, 0x0017, c.before);
    EXPECT_EQ(kq::testing::runProgram(run, t.host(), {"numoff"}), 0);
    EXPECT_EQ(t.machine.peek(0x0040, 0x0017), c.after);
    EXPECT_EQ(t.console.out, "");
    EXPECT_TRUE(t.console.errors.empty());
  }
}

// The host's machine with the console keyboard in the place of the byte's
// Num Lock bit.
struct OnAConsole {
  kq::testing::TestHost t;
  kq::testing::RecordingKeyboard keyboard;
  HostMachine machine{&keyboard};
  Host host{t.env, t.host().fs, t.clock, t.console, t.process, machine, t.host().paths};

  int run() { return kq::testing::runProgram(numoff::run, host, {"numoff"}); }
};

TEST(Numoff, SwitchesTheConsolesNumLockOffAndKeepsTheOtherLocks) {
  struct Case {
    const char* name;
    uint8_t flags;
    std::vector<Request> requests;  // the read of the byte, then the write
    uint8_t after;
  };
  const uint8_t defaults = (kNum | kCaps) << 4;
  const Case cases[] = {
      {"Num Lock on becomes off", kNum, {{false, kNum}, {false, kNum}, {true, 0}}, 0},
      {"off stays off, nothing set", 0, {{false, 0}, {false, 0}}, 0},
      {"Caps and Scroll Lock kept", kNum | kCaps | kScroll,
       {{false, kNum | kCaps | kScroll}, {false, kNum | kCaps | kScroll}, {true, kCaps | kScroll}},
       kCaps | kScroll},
      {"off with the others on", kCaps | kScroll,
       {{false, kCaps | kScroll}, {false, kCaps | kScroll}}, kCaps | kScroll},
      {"the defaults a reset returns to kept", kNum | defaults,
       {{false, kNum | defaults}, {false, kNum | defaults}, {true, defaults}}, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnAConsole on;
    on.keyboard.flags = c.flags;
    EXPECT_EQ(on.run(), 0);
    EXPECT_EQ(on.keyboard.requests, c.requests);
    EXPECT_EQ(on.keyboard.flags, c.after);
    EXPECT_EQ(on.t.console.out, "");
    EXPECT_TRUE(on.t.console.errors.empty());
  }
}

TEST(Numoff, KeepsALockKeyPressedBetweenItsReadAndItsWrite) {
  OnAConsole on;
  on.keyboard.flags = kNum;
  on.keyboard.afterGet = [&] {
    on.keyboard.afterGet = nullptr;
    on.keyboard.flags = kNum | kScroll;  // Scroll Lock pressed just after the read
  };
  EXPECT_EQ(on.run(), 0);
  EXPECT_EQ(on.keyboard.flags, kScroll);
}

TEST(Numoff, SaysSoWhereNoConsoleTakesTheChange) {
  struct Case {
    const char* name;
    std::optional<uint8_t> flags;
    bool refuse;
  };
  const Case cases[] = {
      {"no virtual console", std::nullopt, false},
      {"the console refuses", kNum | kCaps, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnAConsole on;
    on.keyboard.flags = c.flags;
    on.keyboard.refuseSet = c.refuse;
    EXPECT_EQ(on.run(), 1);
    EXPECT_EQ(on.keyboard.flags, c.flags);
    EXPECT_EQ(on.t.console.out, "");
    ASSERT_EQ(on.t.console.errors.size(), 1u);
    EXPECT_NE(on.t.console.errors[0].find("virtual console"), std::string::npos);
  }
}

// The real program in a session of its own (no controlling terminal) with
// its standard files on /dev/null and files: no virtual console anywhere.
TEST(Numoff, TheRealProgramOffAnyConsoleEndsWithOneLineAndCodeOne) {
  kq::tools::testing::Scratch s;
  const std::string program = std::string(KQ_BINARY_DIR) + "/numlock/numoff";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open((s / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((s / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(program.c_str(), "numoff", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(kq::tools::testing::readFile(s / "out"), "");
  const std::string err = kq::tools::testing::readFile(s / "err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("numoff: ", 0), 0u) << err;
}

}  // namespace
}  // namespace kq::numoff
