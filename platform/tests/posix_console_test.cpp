#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/tests/fd_swap.h"

namespace kq {
namespace {

using testing::FdSwap;

// Everything the console delivers for input from a pipe, read by `read`
// (keys or raw bytes), up to three reads past the end.
std::vector<int> fromPipe(const std::string& bytes, int (PosixConsole::*read)()) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  std::vector<int> got;
  {
    FdSwap in(STDIN_FILENO, fds[0]);
    PosixConsole console;
    int ends = 0;
    while (ends < 3 && got.size() < 100) {
      int k = (console.*read)();
      got.push_back(k);
      if (k == key::kEndOfInput) ++ends;
    }
  }
  ::close(fds[0]);
  return got;
}

std::vector<int> keysFromPipe(const std::string& bytes) { return fromPipe(bytes, &PosixConsole::readKey); }

TEST(PosixConsole, TranslatesInputFromAPipe) {
  constexpr int E = key::kEndOfInput;
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"A", {65, E, E, E}},
      {"\x7f", {8, E, E, E}},
      {"\x03", {3, E, E, E}},
      {std::string("\0x", 2), {0, 3, 'x', E, E, E}},
      {"\x1b[A", {0, 72, E, E, E}},
      {"\x1bOP\x1b[24~", {0, 59, 0, 134, E, E, E}},
      {"\x1b", {27, E, E, E}},
      {"\x1b[", {27, '[', E, E, E}},
      {"\x1b\x1b[B", {27, 0, 80, E, E, E}},
      {"\x1b[99~x", {'x', E, E, E}},
      // A file of answers with CR LF lines gives one Enter per line.
      {"12\r\n\r\n", {'1', '2', 13, 13, E, E, E}},
      {"a\nb", {'a', 10, 'b', E, E, E}},
      {"", {E, E, E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(keysFromPipe(c.bytes), c.keys);
  }
}

// Raw byte reads: only an extended key's sequence changes.
TEST(PosixConsole, ReadsRawBytesFromAPipe) {
  constexpr int E = key::kEndOfInput;
  struct Case {
    std::string bytes;
    std::vector<int> got;
  };
  const Case cases[] = {
      {"A", {65, E, E, E}},
      {"\x7f\x08", {127, 8, E, E, E}},              // no Backspace translation
      {"a\r\nb\n", {'a', 13, 10, 'b', 10, E, E, E}},  // nor of line ends
      {std::string("\0\x03", 2), {0, 3, E, E, E}},  // a zero byte is itself
      {"\xff\x80", {255, 128, E, E, E}},
      {"\x1bOP\x1b[A\x1b[6~", {0, 59, 0, 72, 0, 81, E, E, E}},
      {"\x1b", {27, E, E, E}},
      {"\x1b[", {27, '[', E, E, E}},       // cut short by the end of input
      {"\x1b[1", {27, '[', '1', E, E, E}},
      {"\x1b\x1b[B", {27, 0, 80, E, E, E}},
      {"\x1b[99~", {27, '[', '9', '9', '~', E, E, E}},  // no DOS key: its bytes as they came
      {"\x1bx", {27, 'x', E, E, E}},
      {"", {E, E, E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(fromPipe(c.bytes, &PosixConsole::readByte), c.got);
  }
}

TEST(PosixConsole, ReadLineEndsOnEndOfInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "100\r\n5", 6), 6);
  ::close(fds[1]);
  std::optional<std::string> first, second, third;
  {
    FdSwap in(STDIN_FILENO, fds[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    FdSwap out(STDOUT_FILENO, devnull);
    ::close(devnull);
    PosixConsole console;
    first = console.readLine(5);
    second = console.readLine(5);
    third = console.readLine(5);
  }
  ::close(fds[0]);
  EXPECT_EQ(first, "100");
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(third, std::nullopt);
}

std::string drain(int fd) {
  std::string got;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 100) > 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Moves a descriptor above the standard three: with the tests' input closed,
// a new descriptor would otherwise be 0 and be lost when input is swapped.
int aboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

TEST(PosixConsole, ReadsRawKeysFromATerminalAndRestoresIt) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  master = aboveStandard(master);
  slave = aboveStandard(slave);
  ASSERT_GE(master, 0);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);

  std::vector<int> keys;
  termios during{};
  std::string screen;
  {
    FdSwap in(STDIN_FILENO, slave);
    FdSwap out(STDOUT_FILENO, slave);
    {
      PosixConsole console;
      console.clear();
      console.write("x\n");
      console.flush();
      screen = drain(master);
      // Arrows, Enter as CR and as LF, Ctrl-C (no signal), DEL, F1.
      std::thread typist([master] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char bytes[] = "\x1b[A\r\n\x03\x7f\x1bOPq";
        (void)!::write(master, bytes, sizeof bytes - 1);
      });
      for (int i = 0; i < 9; ++i) keys.push_back(console.readKey());
      typist.join();
      ::tcgetattr(slave, &during);
    }
  }
  termios after{};
  ::tcgetattr(slave, &after);
  std::string echoed = drain(master);
  ::close(master);
  ::close(slave);

  EXPECT_EQ(screen, "\x1b[2J\x1b[H" "x\r\n");
  EXPECT_EQ(keys, (std::vector<int>{0, 72, 13, 13, 3, 8, 0, 59, 'q'}));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(echoed, "");  // nothing typed was echoed by the terminal
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// A process killed while the terminal is raw gives the terminal its settings
// back and still dies of the signal: every signal that ends a process by
// default (a timer, a file size limit, a user signal, an abort), not only
// the usual ones. (SIGSEGV, SIGBUS and SIGFPE are the sanitizers' own.)
TEST(PosixConsole, ASignalThatEndsTheProcessRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2,
                  SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGILL, SIGTRAP, SIGSYS, SIGPOLL}) {
    SCOPED_TRACE(strsignal(sig));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    master = aboveStandard(master);
    slave = aboveStandard(slave);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};  // the signals that dump core leave none
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::dup2(slave, STDIN_FILENO);
      ::close(ready[0]);
      PosixConsole console;
      std::thread([&] {
        // Tell the parent once raw mode is on; readKey below blocks.
        termios t{};
        while (::tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ICANON)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        (void)!::write(ready[1], "r", 1);
      }).detach();
      console.readKey();
      ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    termios during{};
    ::tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    termios after{};
    ::tcgetattr(slave, &after);
    ::close(master);
    ::close(slave);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

TEST(PosixConsole, ClearsOnlyATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdSwap out(STDOUT_FILENO, fds[1]);
    PosixConsole console;
    console.write("A");
    console.clear();
    console.print("%d\n", 7);
  }
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "A7\n");
  ::close(fds[0]);
}

// A diagnostic is one line whatever it names: control bytes of a received
// name (an escape sequence, a line end of its own) reach the terminal as
// text, never as commands to it.
TEST(PosixConsole, ADiagnosticLineCarriesNoControlBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdSwap err(STDERR_FILENO, fds[1]);
    PosixConsole console;
    console.error(std::string("kqmail: C:\\IN\\\x1b[2J\x1b]0;x\x07\r\nA\tB\x7f\xc3\xa9.PKT is odd"));
  }
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "kqmail: C:\\IN\\\\x1B[2J\\x1B]0;x\\x07\\x0D\\x0AA\\x09B\\x7F\xc3\xa9.PKT is odd\n");
  ::close(fds[0]);
}

}  // namespace
}  // namespace kq
