// The real keyshow: bytes from a pipe, and keys typed on a real terminal
// (tmux), whose settings must be as they were however the program ends.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tests/tool_run.h"

namespace {

using kq::tools::testing::readFile;
using kq::tools::testing::runIn;
using kq::tools::testing::Scratch;
using kq::tools::testing::shellQuote;
using kq::tools::testing::writeFile;

const std::string kProgram = std::string(KQ_BINARY_DIR) + "/keycodes/keyshow";
const std::string kClosing = "CTRL-C (byte value of 3) Entered. Program Terminated.";

// The numbers shown, line by line, leaving out the introduction, the
// reminders and the closing line.
std::vector<std::string> shownLines(const std::string& out, int* reminders) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  *reminders = 0;
  while (std::getline(in, line)) {
    // Only the exact text counts as a reminder. Of the other lines, those that begin with a digit
    // are kept, trailing space included.
    if (line == "Depress CTRL-C to terminate program.") ++*reminders;
    else if (!line.empty() && line[0] >= '0' && line[0] <= '9') lines.push_back(line);
  }
  return lines;
}

struct Ran {
  int status;
  std::string out;
};

Ran fromPipe(const std::string& bytes) {
  Scratch s;
  writeFile(s / "in", bytes);
  // Should the program miss the end of its input, timeout stops it after 10 seconds and the status
  // is no longer 0, so the test fails instead of hanging.
  auto r = runIn(s.path(), "timeout 10 " + shellQuote(kProgram) + " <in >out");
  return {r.status, readFile(s / "out")};
}

TEST(KeyshowFromAPipe, ShowsEveryByteValue) {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != 3) bytes += static_cast<char>(b);
  // Byte 3 ends the program, so it is left out of the loop and put last; anywhere else it would
  // hide the bytes after it.
  bytes += '\x03';
  const Ran r = fromPipe(bytes);
  EXPECT_EQ(r.status, 0);
  int reminders = 0;
  const auto lines = shownLines(r.out, &reminders);
  std::vector<std::string> expected = {"0 1 "};  // a 0 keeps its line open for the next byte
  // Escape, 27, is followed here by 28, which continues no key sequence, so it is expected as a
  // plain 27.
  for (int b = 2; b < 256; ++b)
    if (b != 3) expected.push_back(std::to_string(b) + " ");
  expected.push_back("3 ");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(reminders, 13);  // before lines 1, 21, ... 241 of 254
  // The line break in front makes sure the closing text begins a line of its own.
  EXPECT_NE(r.out.find("\n" + kClosing + "\n"), std::string::npos);
}

TEST(KeyshowFromAPipe, TurnsKeySequencesIntoScanCodesAndEndsAtTheEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // An unfinished sequence must lose nothing: A, Escape and [ come out as 65, 27 and 91. After
  // Ctrl-C nothing more is shown, so the z has no line.
  const Case cases[] = {
      {"F1, F10, Up, PgDn, Del", "\x1bOP\x1b[21~\x1b[A\x1b[6~\x1b[3~",
       {"0 59 ", "0 68 ", "0 72 ", "0 81 ", "0 83 "}},
      {"a sequence cut short by the end of input", "A\x1b[", {"65 ", "27 ", "91 "}},
      {"the Escape key alone", "\x1b", {"27 "}},
      {"CR LF as two bytes", "\r\n", {"13 ", "10 "}},
      {"Ctrl-C in the middle", "a\x03z", {"97 ", "3 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = fromPipe(c.bytes);
    EXPECT_EQ(r.status, 0);
    int reminders = 0;
    EXPECT_EQ(shownLines(r.out, &reminders), c.lines);
    // No case reaches a 21st line, so only the reminder before the first one appears.
    EXPECT_EQ(reminders, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - kClosing.size() - 1), kClosing + "\n");
  }
}

// One tmux session running a shell command on a terminal of its own.
class Terminal {
 public:
  explicit Terminal(const std::string& command) {
    // The process id keeps test programs running side by side apart, the counter the terminals
    // within one of them.
    session_ = "keyshow-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
    // tmux closes a session when its command ends; the sleep keeps the screen there to be read
    // afterwards.
    const std::string run = "cd " + shellQuote(scratch_.path()) + " && " + command + "; sleep 60";
    // The command is quoted once more as a whole, because it passes through the shell of system
    // before tmux hands it to another.
    started_ = std::system(("tmux new-session -d -s " + session_ + " -x 100 -y 40 " +
                            shellQuote(run)).c_str()) == 0;
  }
  // Runs before the members are destroyed, so the session is ended while its scratch directory
  // object still exists. An error for a session already gone is discarded.
  ~Terminal() { std::system(("tmux kill-session -t " + session_ + " 2>/dev/null").c_str()); }
  bool started() const { return started_; }
  const Scratch& dir() const { return scratch_; }
  // The keys are not quoted, so a caller can pass a tmux key name such as F1 or an option with its
  // text, as in "-l A".
  void send(const std::string& keys) { std::system(("tmux send-keys -t " + session_ + " " + keys).c_str()); }
  // tmux drops trailing spaces from captured lines, so a key shown as "65 " through a pipe is
  // looked for as "65" here.
  std::string screen() { return runIn("/", "tmux capture-pane -p -t " + session_).output; }
  bool waitFor(const std::string& text) {
    // Up to 200 looks with 50 ms between them: about 10 seconds, plus the time of the captures.
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static inline int count_ = 0;
  Scratch scratch_;
  std::string session_;
  bool started_ = false;
};

// The terminal's settings before and after the program, by stty -g.
const std::string kAround = "stty -g >before; %s; echo \"EXIT=$?\"; stty -g >after; echo DONE";

std::string around(const std::string& command) {
  std::string text = kAround;
  return text.replace(text.find("%s"), 2, command);
}

TEST(KeyshowOnATerminal, ShowsTypedKeysAndEndsOnCtrlC) {
  KQ_REQUIRE_COMMAND("tmux");
  Terminal t(around(shellQuote(kProgram)));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.waitFor("Depress CTRL-C to terminate program.")) << t.screen();
  t.send("-l A");
  // Each key is awaited before the next is sent. The line breaks on both sides demand a whole
  // line, so 165 or 650 would not do.
  ASSERT_TRUE(t.waitFor("\n65\n")) << t.screen();
  t.send("F1");
  ASSERT_TRUE(t.waitFor("\n0 59\n")) << t.screen();
  t.send("Up");
  ASSERT_TRUE(t.waitFor("\n0 72\n")) << t.screen();
  t.send("C-c");
  // DONE is printed after the second stty has written its file, so both files can be read from
  // here on.
  ASSERT_TRUE(t.waitFor("DONE")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("\n65\n0 59\n0 72\n3\n" + kClosing + "\nEXIT=0\n"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("A\n65"), std::string::npos) << "the typed key was echoed";
  const std::string before = readFile(t.dir() / "before");
  // Had stty failed both times, two empty files would compare equal and prove nothing.
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(readFile(t.dir() / "after"), before);
}

TEST(KeyshowOnATerminal, KilledItLeavesTheTerminalAsItWas) {
  KQ_REQUIRE_COMMAND("tmux");
  // The inner shell writes its own process id and exec keeps that id, so the file names keyshow
  // itself. The single quotes leave $$ to the inner shell.
  Terminal t(around("sh -c 'echo $$ >pid; exec " + kProgram + "'"));
  ASSERT_TRUE(t.started());
  // The reminder shows that keyshow has taken the shell's place and is running before the signal
  // is sent.
  ASSERT_TRUE(t.waitFor("Depress CTRL-C to terminate program.")) << t.screen();
  std::string pid = readFile(t.dir() / "pid");
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty());
  runIn("/", "kill -TERM " + pid);
  ASSERT_TRUE(t.waitFor("DONE")) << t.screen();
  // The shell reports a death by signal as 128 plus its number: 128 + 15 for TERM is 143.
  EXPECT_NE(t.screen().find("EXIT=143"), std::string::npos) << t.screen();
  const std::string before = readFile(t.dir() / "before");
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(readFile(t.dir() / "after"), before);
}

}  // namespace
