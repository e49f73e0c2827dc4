// kqmail -ATTACH and -REQUEST on a real terminal: tmux runs the program,
// the keys arrive as a terminal sends them (Backspace as DEL, the left arrow
// as an escape sequence), and the screen and the files written are checked.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/tests/tool_run.h"

namespace {

namespace fs = std::filesystem;

using kq::tools::testing::readFile;
using kq::tools::testing::runIn;
using kq::tools::testing::Scratch;

std::string quote(const std::string& s) { return kq::tools::testing::shellQuote(s); }

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  kq::tools::testing::writeFile(p.string(), bytes);
}

// A configuration file of 976 value lines: this system is 100/1 at 2400
// baud, everything else 0.
std::string configText() {
  std::vector<std::string> lines(976, "0");
  lines[38 - 1] = "2400";
  lines[242 - 1] = "1";
  lines[243 - 1] = "100";
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// One tmux session running kqmail in a board directory on drive C:.
class Terminal {
 public:
  explicit Terminal(const std::string& option) : dir_(scratch_.path()) {
    session_ = "kqmail-test-" + std::to_string(getpid()) + option;
    writeFile(dir_ / "KQ-BBS.CFG", configText());
    writeFile(dir_ / "DATA/FILE.ZIP", "zip");
    fs::create_directories(dir_ / "OUT");
    const std::string program = std::string(KQ_BINARY_DIR) + "/mailproc/kqmail";
    // Two shells read this text. quote(run) brings it whole through the first, so `$?` is expanded
    // by the shell inside tmux, which also turns `C:\\KQ-BBS.CFG` into `C:\KQ-BBS.CFG`. The sleep
    // keeps the pane open after the program ends, so that waitFor can still find the EXIT line.
    const std::string run = "cd " + quote(dir_.string()) + " && KQ_DRIVE_C=" +
                            quote(dir_.string()) + " " + quote(program) + " -" + option +
                            " -CC:\\\\KQ-BBS.CFG -OC:\\\\OUT; echo \"EXIT=$?\"; sleep 60";
    started_ = std::system(("tmux new-session -d -s " + session_ + " -x 100 -y 30 " +
                            quote(run)).c_str()) == 0;
  }
  ~Terminal() {
    std::system(("tmux kill-session -t " + session_ + " 2>/dev/null").c_str());
  }
  bool started() const { return started_; }
  const fs::path& dir() const { return dir_; }

  // Keys in tmux's send-keys words ("Enter", "BSpace", "Left", "-l text").
  void send(const std::string& keys) {
    std::system(("tmux send-keys -t " + session_ + " " + keys).c_str());
  }
  // With -l tmux sends the text as characters and looks up no key names; the quotes keep
  // backslashes from the shell.
  void type(const std::string& text) { send("-l " + quote(text)); }
  // Captures the visible part of the pane without its scrollback, so text cleared from the screen
  // is no longer found.
  std::string screen() { return runIn("/", "tmux capture-pane -p -t " + session_).output; }

  // Waits until the screen shows `text`; false after 10 seconds. The screen
  // holds no blanks at the end of its lines, so neither does `text`.
  bool waitFor(std::string text) {
    // Each pass takes away one blank before a line end, so a run of blanks needs several passes.
    // Blanks at the start of a line stay and must match.
    for (std::size_t at; (at = text.find(" \n")) != std::string::npos;) text.erase(at, 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // 200 pauses of 50 ms make the 10 seconds; the captures add their own time. Text already on
    // the screen matches at once, so a caller must wait for something new.
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // Declared before dir_, since members are initialised in this order and dir_ takes its path from
  // scratch_.
  Scratch scratch_;
  fs::path dir_;
  std::string session_;
  bool started_ = false;
};

TEST(DialogsOnATerminal, AttachWithLineEditing) {
  KQ_REQUIRE_COMMAND("tmux");
  Terminal t("ATTACH");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.waitFor("Enter the Net Number of the Destination System (1-65535):  ")) << t.screen();
  t.type("1000");
  t.send("BSpace Enter");  // 100
  ASSERT_TRUE(t.waitFor("Enter the Node Number of the Destination System (1-65535): "));
  t.type("5");
  t.send("Enter");
  ASSERT_TRUE(t.waitFor("\"C\" to Send Crash Mail or \"H\" to Hold For Pickup "));
  t.type("c");
  ASSERT_TRUE(t.waitFor("Send What File? "));
  t.type("C:\\DATA\\FILE.ZIPXY");
  t.send("Left BSpace");  // both erase the last character
  // The line end in the text matters: without it a line still ending in ZIPX or ZIPXY would match
  // too.
  ASSERT_TRUE(t.waitFor("Send What File? C:\\DATA\\FILE.ZIP\n")) << t.screen();
  t.send("Enter");
  ASSERT_TRUE(t.waitFor("Do You Want to DELETE this File After It's Sent (Y/N)? "));
  t.type("y");
  ASSERT_TRUE(t.waitFor("     System 100/5 and DELETE it After it's Sent (Y/N)? ")) << t.screen();
  const std::string confirm = t.screen();
  EXPECT_NE(confirm.find("You Wish to Send C:\\DATA\\FILE.ZIP to"), std::string::npos) << confirm;
  EXPECT_EQ(confirm.find("Send What File?"), std::string::npos) << "the screen was not cleared";
  t.type("y");
  ASSERT_TRUE(t.waitFor("Send More Files to 100/5 (Y/N)? "));
  t.type("n");
  ASSERT_TRUE(t.waitFor("Send More Files to Any Other Systems (Y/N)? "));
  t.type("n");
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.screen();
  // The name is net and node in four hex digits each, 100 as 0064 and 5 as 0005. The crash answer
  // gives .CLO, and `^` stands for deleting the file once it is sent.
  EXPECT_EQ(readFile((t.dir() / "OUT/00640005.CLO").string()), "^C:\\DATA\\FILE.ZIP\r\n");
}

TEST(DialogsOnATerminal, RequestWithHiddenPassword) {
  KQ_REQUIRE_COMMAND("tmux");
  Terminal t("REQUEST");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.waitFor("Enter the Net Number of the System (1-65535):  ")) << t.screen();
  t.type("100");
  t.send("Enter");
  ASSERT_TRUE(t.waitFor("Enter the Node Number of the System (1-65535): "));
  t.type("5");
  t.send("Enter");
  ASSERT_TRUE(t.waitFor("\"C\" to Send Crash or \"N\" for Normal "));
  t.type("n");
  ASSERT_TRUE(t.waitFor("Request What File? "));
  t.type("newfiles.txt");
  t.send("Enter");
  ASSERT_TRUE(t.waitFor("Is a Password Required (Y/N)? "));
  t.type("y");
  ASSERT_TRUE(t.waitFor("What Password? "));
  t.type("secretx");
  t.send("BSpace");
  // Seven characters less one leave six stars; the line end rules out a seventh.
  ASSERT_TRUE(t.waitFor("What Password? ******\n")) << t.screen();
  EXPECT_EQ(t.screen().find("secret"), std::string::npos);
  t.send("Enter");
  ASSERT_TRUE(t.waitFor("     System 100/5 using a Password of \"******\" (Y/N)? ")) << t.screen();
  EXPECT_NE(t.screen().find("You Wish to Request newfiles.txt from"), std::string::npos);
  t.type("y");
  ASSERT_TRUE(t.waitFor("Request More Files to 100/5 (Y/N)? "));
  t.type("n");
  ASSERT_TRUE(t.waitFor("Request More Files to Any Other Systems (Y/N)? "));
  t.type("n");
  ASSERT_TRUE(t.waitFor("EXIT=0")) << t.screen();
  EXPECT_EQ(readFile((t.dir() / "OUT/00640005.REQ").string()), "NEWFILES.TXT !SECRET\r\n");
  const std::string packet = readFile((t.dir() / "OUT/00640005.OUT").string());
  ASSERT_EQ(packet.size(), 60u);
  EXPECT_EQ(packet.substr(0, 4), std::string("\x01\x00\x05\x00", 4));     // from node 1 to node 5
  // Little-endian words: 0x0960 is the 2400 baud of the configuration, 2 the packet type, and
  // 0x0064 net 100 for both sender and receiver. Bytes 4 to 15, the date and time, change from run
  // to run and are not compared.
  EXPECT_EQ(packet.substr(16, 8), std::string("\x60\x09\x02\x00\x64\x00\x64\x00", 8));
  EXPECT_EQ(packet.substr(24), std::string(36, '\0'));  // the rest of the header, the closing word
}

// Input that ends in the middle of a dialog ends the program with code 0.
TEST(DialogsOnATerminal, ClosedInputEndsTheDialog) {
  const std::string program = std::string(KQ_BINARY_DIR) + "/mailproc/kqmail";
  Scratch scratch;
  const fs::path dir = scratch.path();
  writeFile(dir / "KQ-BBS.CFG", configText());
  fs::create_directories(dir / "OUT");
  for (const char* option : {"ATTACH", "REQUEST"}) {
    SCOPED_TRACE(option);
    // printf turns `\r` into a carriage return, so net 100, node 5 and `c` are answered and the
    // input ends at the file name prompt. The pipeline's status is that of timeout, which passes
    // on the program's own code, or gives 124 after 10 seconds and so fails the check for 0.
    const std::string command = "cd " + quote(dir.string()) + " && printf '100\\r5\\rc' | KQ_DRIVE_C=" +
                                quote(dir.string()) + " timeout 10 " + quote(program) + " -" +
                                option + " -CC:\\\\KQ-BBS.CFG -OC:\\\\OUT >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Both runs share the directory, so one look covers the two: a dialog cut off before its last
  // answers leaves no file behind.
  EXPECT_TRUE(fs::is_empty(dir / "OUT"));
}

}  // namespace
