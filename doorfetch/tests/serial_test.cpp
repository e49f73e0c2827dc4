// The real kqbfetch handing a caller's file to real programs over a serial
// line: socat makes the line (two pseudo-terminals joined), KQ_COM2 names
// one end, and the caller's side listens on the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "doorfetch/tests/fixture.h"
#include "tools/tests/tool_run.h"

extern char** environ;

namespace kq::doorfetch::testing {
namespace {

using kq::tools::testing::shellQuote;
using Clock = std::chrono::steady_clock;

const std::string kKqbfetch = std::string(KQ_BINARY_DIR) + "/doorfetch/kqbfetch";

pid_t startShell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

// The exit code, or -1 when the process had to be killed after `seconds`.
int waitWithin(pid_t pid, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool appears(const std::string& path, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A serial line: two pseudo-terminals joined by socat, raw both ways.
class SerialLine {
 public:
  explicit SerialLine(const std::string& dir) : door_(dir + "/ttyDOOR"), caller_(dir + "/ttyCALLER") {
    pid_ = startShell("exec socat pty,raw,echo=0,link=" + shellQuote(door_) + " pty,raw,echo=0,link=" +
                      shellQuote(caller_) + " 2>/dev/null");
    ready_ = pid_ > 0 && appears(door_, 5) && appears(caller_, 5);
  }
  ~SerialLine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitWithin(pid_, 5);
    }
  }
  bool ready() const { return ready_; }
  const std::string& door() const { return door_; }      // KQ_COM2
  const std::string& caller() const { return caller_; }  // the caller's modem

 private:
  std::string door_, caller_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class SerialFetch : public FetchTest {
 public:
  // Starts the real kqbfetch in the board directory with the caller's
  // answers on standard input and COM2 on the line's door end.
  pid_t startFetch(const SerialLine& line, const std::string& words, const std::string& typed) {
    t.dir.write("KQ-BBS.CFG", config.text());
    t.dir.write("typed.txt", typed);
    return startShell("cd " + shellQuote(t.dir.path()) + " && KQ_DRIVE_C=" + shellQuote(t.dir / "c") +
                      " KQ_COM2=" + shellQuote(line.door()) + " exec " + shellQuote(kKqbfetch) +
                      " KQ-BBS.CFG COM2: " + words + " <typed.txt >out.txt 2>err.txt");
  }
  std::string output() { return t.dir.read("out.txt") + t.dir.read("err.txt"); }
};

TEST_F(SerialFetch, AZmodemTransferOverTheLine) {
  KQ_REQUIRE_COMMAND("socat");
  KQ_REQUIRE_COMMAND("sz");
  KQ_REQUIRE_COMMAND("rz");
  std::string bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 60000; ++i) bytes += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  file("FILES/UTIL/ARCHIVE.ZIP", bytes);
  file("FILES/OTHER.ZIP", "not this one");
  drive(1, "C:\\FILES\\");
  SerialLine line(t.dir.path());
  ASSERT_TRUE(line.ready()) << "socat did not make the line";
  std::filesystem::create_directories(t.dir / "received");
  pid_t rz = startShell("cd " + shellQuote(t.dir / "received") + " && exec rz -t 10 <" +
                        shellQuote(line.caller()) + " >" + shellQuote(line.caller()) + " 2>/dev/null");
  pid_t fetch = startFetch(line, "SZ @@@", "archive.zip\r\n");
  EXPECT_EQ(waitWithin(fetch, 30), 0) << output();
  // The file is whole on rz's side before the two say goodbye; rz may then
  // wait in vain for sz's last "OO", which sz can drop as it empties its
  // line on the way out, so rz is given a few seconds and then stopped.
  waitWithin(rz, 3);
  EXPECT_EQ(t.dir.read("out.txt"),
            "Enter Filename:  archive.zip\r\nSearching Drive 1...\r\nFile Found... Please Wait.\r\n");
  ASSERT_TRUE(t.dir.exists("received/ARCHIVE.ZIP")) << output();
  EXPECT_TRUE(t.dir.read("received/ARCHIVE.ZIP") == bytes) << "the file arrived changed";
}

TEST_F(SerialFetch, AnArchiveViewerOnTheLine) {
  KQ_REQUIRE_COMMAND("socat");
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  t.dir.write("src/README.TXT", "read me\n");
  t.dir.write("src/GAME.EXE", "MZ");
  std::filesystem::create_directories(t.dir / "c/FILES/GAMES");
  ASSERT_EQ(kq::tools::testing::runIn(t.dir / "src", "zip -q ../c/FILES/GAMES/GAME.ZIP README.TXT GAME.EXE")
                .status,
            0);
  drive(1, "C:\\FILES\\");
  SerialLine line(t.dir.path());
  ASSERT_TRUE(line.ready()) << "socat did not make the line";
  const int modem = ::open(line.caller().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(modem, 0);

  pid_t fetch = startFetch(line, "unzip -l @@@", "game.zip\r\n");
  EXPECT_EQ(waitWithin(fetch, 30), 0) << output();
  std::string seen;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (seen.find("2 files") == std::string::npos && Clock::now() < until) {
    pollfd p{modem, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(modem, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(modem);
  EXPECT_NE(seen.find("Archive:  " + t.dir.path() + "/c/FILES/GAMES/GAME.ZIP"), std::string::npos) << seen;
  EXPECT_NE(seen.find("README.TXT"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GAME.EXE"), std::string::npos) << seen;
  EXPECT_NE(seen.find("2 files"), std::string::npos) << seen;
  EXPECT_EQ(t.dir.read("out.txt").find("Archive:"), std::string::npos) << "the listing went to the caller's screen";
}

// A real shell: what the caller types is an argument of the door program,
// never a command of the shell.
TEST_F(SerialFetch, TheShellNeverRunsWhatTheCallerTyped) {
  file("FILES/X.ZIP");
  drive(1, "C:\\FILES\\");
  t.dir.write("show.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  ::chmod((t.dir / "show.sh").c_str(), 0755);
  struct Case {
    std::string typed;  // at most 18 characters
  } cases[] = {{"$(touch P);touch Q"}, {"`touch P` & touch"}, {"a b'c\"d|"}, {"* ; touch Q"}};
  for (const Case& c : cases) {
    t.dir.write("port.txt", "");
    std::remove((t.dir / "P").c_str());
    std::remove((t.dir / "Q").c_str());
    t.dir.write("KQ-BBS.CFG", config.text());
    t.dir.write("typed.txt", "x.zip\r\n" + c.typed + "\r\n");
    pid_t fetch = startShell("cd " + shellQuote(t.dir.path()) + " && KQ_DRIVE_C=" + shellQuote(t.dir / "c") +
                             " KQ_COM2=" + shellQuote(t.dir / "port.txt") + " exec " + shellQuote(kKqbfetch) +
                             " KQ-BBS.CFG COM2: " + shellQuote(t.dir / "show.sh") +
                             " @@@ !!! <typed.txt >out.txt 2>err.txt");
    const int code = waitWithin(fetch, 20);
    if (c.typed.find('|') != std::string::npos) {
      EXPECT_EQ(code, 10) << c.typed;  // refused, as a pipe always is
      EXPECT_EQ(t.dir.read("port.txt"), "") << c.typed;
    } else {
      EXPECT_EQ(code, 0) << c.typed << output();
      EXPECT_EQ(t.dir.read("port.txt"), "[" + t.dir.path() + "/c/FILES/X.ZIP]\n[" + c.typed + "]\n");
    }
    EXPECT_FALSE(t.dir.exists("P")) << c.typed;
    EXPECT_FALSE(t.dir.exists("Q")) << c.typed;
  }
}

}  // namespace
}  // namespace kq::doorfetch::testing
