// KQBFETCH in-process: the prompts and answers, the search of the download
// trees and the command it hands to the command processor.
#include <gtest/gtest.h>

#include "doorfetch/tests/fixture.h"
#include "platform/process.h"

namespace kq::doorfetch::testing {
namespace {

TEST_F(FetchTest, FewerThanThreeArgumentsTitleAndHelp) {
  for (std::size_t given = 0; given < 3; ++given) {
    t.console.out.clear();
    std::vector<std::string> args{"kqbfetch", "KQ-BBS.CFG", "COM2:", "PKXARC"};
    args.resize(given + 1);
    EXPECT_EQ(kq::testing::runProgram(&doorfetch::run, t.host(), args), 1);
    Lines lines = out();
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "KQ-BBS FIND FILE AND FEED UTILITY");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "The KQ-BBS FIND FILE AND FEED program is used to search your");
    EXPECT_EQ(lines[15], "              KQBFETCH KQ-BBS.CFG COM2: PKXARC /C @@@ !!!");
    EXPECT_EQ(lines[23], "DOOR batch file utility!");
  }
  EXPECT_TRUE(t.process.shellCalls.empty());
}

TEST_F(FetchTest, ConfigurationFileMissingOrShort) {
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 131) % 256 == ';' ? 'x' : (i * 131) % 256);
  std::string short61 = config.text();
  short61.resize(short61.find("62;"));
  struct Case {
    const char* what;
    std::optional<std::string> file;
    int exit;
    const char* message;
  } cases[] = {
      {"missing", std::nullopt, 2, "Configuration File Not Found -- aborted."},
      {"empty", "", 5, "Premature End of File or Empty Line Found -- Abort."},
      {"binary", binary, 5, "Premature End of File or Empty Line Found -- Abort."},
      {"61 values", short61, 5, "Premature End of File or Empty Line Found -- Abort."},
      {"no semicolons", std::string(5000, 'a') + "\r\n", 5,
       "Premature End of File or Empty Line Found -- Abort."},
  };
  for (const Case& c : cases) {
    std::remove((t.dir / "KQ-BBS.CFG").c_str());
    if (c.file) t.dir.write("KQ-BBS.CFG", *c.file);
    t.console.out.clear();
    t.console.type("X.ZIP\r\n");
    EXPECT_EQ(kq::testing::runProgram(&doorfetch::run, t.host(),
                                      {"kqbfetch", "KQ-BBS.CFG", "COM2:", "SZ", "@@@"}),
              c.exit)
        << c.what;
    EXPECT_EQ(out(), Lines{c.message}) << c.what;
  }
  EXPECT_TRUE(t.process.shellCalls.empty());
}

// Only pieces with a value before a ';' count: comments, lines led by ';'
// or by blanks and ';', and the first 64 characters of a longer line
// without a ';' in them are passed over; a value keeps nothing of a longer
// one before it.
TEST_F(FetchTest, WhichConfigurationLinesCountAsValues) {
  file("FILES/X.ZIP");
  file("OTHER/X.ZIP");
  struct Case {
    const char* what;
    std::string inserted;  // after value 2
    std::string found;
  } cases[] = {
      {"no value before a semicolon",
       "a comment without one\r\n;led by one\r\n    ;blanks before one\r\n\r\n", "C:\\FILES\\X.ZIP"},
      {"a long line's second piece", std::string(64, '-') + "xx;counts", "C:\\OTHER\\X.ZIP"},
  };
  for (const Case& c : cases) {
    config = fetchConfig();
    config.set(3, "C:\\OTHER\\");
    config.set(4, "   c:\\files\\   ");
    config.insertAfter(2, c.inserted);
    EXPECT_EQ(run({"SZ", "@@@"}, "X.ZIP\r\n"), 0) << c.what;
    EXPECT_EQ(outsidePieces(), Lines{c.found}) << c.what;
  }
  config = fetchConfig();
  config.set(3, "C:\\A-MUCH-LONGER-EARLIER-VALUE\\");
  config.set(4, "  C:\\FILES\\");
  EXPECT_EQ(run({"SZ", "@@@"}, "X.ZIP\r\n"), 0);
  EXPECT_EQ(outsidePieces(), Lines{"C:\\FILES\\X.ZIP"});
}

// The help text's own example, the file in a subdirectory of Drive 2.
TEST_F(FetchTest, ThePkxarcExampleWordForWord) {
  file("FILES1/OTHER.ARC");
  file("FILES2/SUB/GAMES.ARC");
  drive(1, "C:\\FILES1\\").drive(2, "C:\\FILES2\\");
  t.process.onShell = [](const CommandLine&) { return 0; };
  EXPECT_EQ(run({"PKXARC", "/C", "@@@", "!!!"}, "games.arc\r\n-v\r\n"), 0);
  EXPECT_EQ(command(), "PKXARC /C C:\\FILES2\\SUB\\GAMES.ARC -v >COM2: <COM2:");
  EXPECT_EQ(outsidePieces(), (Lines{"C:\\FILES2\\SUB\\GAMES.ARC", "-v"}));
  EXPECT_EQ(out(), (Lines{"Enter Filename:  games.arc", "Searching Drive 1...", "Searching Drive 2...",
                          "File Found... Please Wait.", "Enter Next Parameter:  -v"}));
}

TEST_F(FetchTest, TheExitCodeIsTheCommandProcessors) {
  file("FILES/X.ZIP");
  drive(1, "C:\\FILES\\");
  t.process.onShell = [](const CommandLine&) { return 42; };
  EXPECT_EQ(run({"SZ", "@@@"}, "X.ZIP\r"), 42);
  EXPECT_EQ(command(), "SZ C:\\FILES\\X.ZIP >COM2: <COM2:");
}

TEST_F(FetchTest, DrivesInOrderUntilTheFileIsFoundTheLastMatchOfATreeWins) {
  file("D1/A/X.ZIP");
  file("D1/B/X.ZIP");
  file("D1/B/C/X.ZIP");
  file("D2/X.ZIP");
  file("D3/X.ZIP");
  file("D4/Y.ZIP");
  struct Case {
    std::array<const char*, 4> drives;
    const char* typed;
    Lines out;
    std::string found;  // empty: not found
  } cases[] = {
      // Found on Drive 1: Drives 2 to 4 are not searched; in the tree the
      // later subdirectory in name order wins, its own subdirectory later yet.
      {{"C:\\D1\\", "C:\\D2\\", "C:\\D3\\", "C:\\D4\\"},
       "x.zip",
       {"Searching Drive 1...", "File Found... Please Wait.", "File Found... Please Wait.",
        "File Found... Please Wait."},
       "C:\\D1\\B\\C\\X.ZIP"},
      // NONE (any case) and unused drives are passed over without a line.
      {{"NONE", "none", "C:\\D3\\", "C:\\D4\\"},
       "X.ZIP",
       {"Searching Drive 3...", "File Found... Please Wait."},
       "C:\\D3\\X.ZIP"},
      {{"C:\\D2\\", "C:\\D3\\", "C:\\D1\\", "C:\\D4\\"},
       "Y.ZIP",
       {"Searching Drive 1...", "Searching Drive 2...", "Searching Drive 3...", "Searching Drive 4...",
        "File Found... Please Wait."},
       "C:\\D4\\Y.ZIP"},
      {{"C:\\D1\\", "C:\\D2\\", "NONE", "NONE"},
       "Y.ZIP",
       {"Searching Drive 1...", "Searching Drive 2...", "File Not Found -Y.ZIP"},
       ""},
      // Without its backslash a path is joined to the name as it stands:
      // C:\D2 + X.ZIP looks for D2X.ZIP in C:\ and every directory below.
      {{"C:\\D2", "NONE", "NONE", "NONE"}, "X.ZIP", {"Searching Drive 1...", "File Not Found -X.ZIP"}, ""},
      // A missing download tree is told on stderr and the next one searched.
      {{"C:\\NOWHERE\\", "C:\\D2\\", "NONE", "NONE"},
       "X.ZIP",
       {"Searching Drive 1...", "Searching Drive 2...", "File Found... Please Wait."},
       "C:\\D2\\X.ZIP"},
  };
  file("D2X.ZIP.NOT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + std::string(" on ") + c.drives[0]);
    for (int d = 1; d <= 4; ++d) drive(d, c.drives[static_cast<std::size_t>(d - 1)]);
    t.console.out.clear();
    t.process.shellCalls.clear();
    const int code = run({"SZ", "@@@"}, c.typed + std::string("\r\n"));
    Lines expected{std::string("Enter Filename:  ") + c.typed};
    expected.insert(expected.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(out(), expected);
    EXPECT_EQ(code, c.found.empty() ? 3 : 0);
    EXPECT_EQ(outsidePieces(), c.found.empty() ? Lines{} : Lines{c.found});
  }
}

// Found at the bottom of a tree of 20 levels; with longer names the command
// outgrows the command processor's 127 characters and is not run at all
// (cut short, it would name another file).
TEST_F(FetchTest, ATreeOfTwentyLevels) {
  for (const char* level : {"L", "LEVEL"}) {
    std::string path = std::string("FILES") + level;
    for (int i = 0; i < 20; ++i) path += "/" + std::string(level) + std::to_string(i);
    file(path + "/DEEP.ZIP");
    drive(1, std::string("C:\\FILES") + level + "\\");
    t.process.shellCalls.clear();
    t.console.errors.clear();
    const int code = run({"SZ", "@@@"}, "deep.zip\r\n");
    std::string found = "C:\\" + path + "\\DEEP.ZIP";
    for (char& c : found)
      if (c == '/') c = '\\';
    if (found.size() < 100) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(outsidePieces(), Lines{found});
    } else {
      EXPECT_EQ(code, -1);
      EXPECT_TRUE(t.process.shellCalls.empty());
      ASSERT_EQ(t.console.errors.size(), 1u);
      EXPECT_NE(t.console.errors[0].find("longer than 127"), std::string::npos) << t.console.errors[0];
    }
  }
}

TEST_F(FetchTest, PathWithoutBackslashFindsTheLongerNameInItsParent) {
  file("FILESX.ZIP");
  drive(1, "C:\\FILES");
  EXPECT_EQ(run({"SZ", "@@@"}, "X.ZIP\r\n"), 0);
  EXPECT_EQ(outsidePieces(), Lines{"C:\\FILESX.ZIP"});
}

TEST_F(FetchTest, ALaterFileNameReusesThePathFoundFirst) {
  file("FILES/A.ZIP");
  file("FILES/B.ZIP");
  drive(1, "C:\\FILES\\");
  EXPECT_EQ(run({"VIEW", "@@@", "@@@"}, "a.zip\r\nb.zip\r\n"), 0);
  EXPECT_EQ(command(), "VIEW C:\\FILES\\A.ZIP C:\\FILES\\A.ZIP >COM2: <COM2:");
  EXPECT_EQ(out(), (Lines{"Enter Filename:  a.zip", "Searching Drive 1...", "File Found... Please Wait.",
                          "Enter Filename:  b.zip"}));
}

TEST_F(FetchTest, NamesThatAreNotPlainAreNotSearchedFor) {
  file("FILES/SUB/X.ZIP");
  file("FILES/.HIDDEN");
  file("X.ZIP");
  drive(1, "C:\\FILES\\");
  for (const char* name : {"SUB\\X.ZIP", "SUB/X.ZIP", "C:X.ZIP", "..\\X.ZIP", ".HIDDEN", "X<Y", "X>Y",
                           "X|Y", "C:\\X.ZIP"}) {
    t.console.out.clear();
    EXPECT_EQ(run({"SZ", "@@@"}, name + std::string("\r\n")), 3) << name;
    EXPECT_EQ(out(), (Lines{std::string("Enter Filename:  ") + name, std::string("File Not Found -") + name}));
  }
  EXPECT_TRUE(t.process.shellCalls.empty());
}

TEST_F(FetchTest, ParametersThatAreRefused) {
  for (const char* answer : {"", ">C:\\AUTOEXEC.BAT", "a<b", "a|b", "\x01\x02"}) {
    t.console.out.clear();
    EXPECT_EQ(run({"VIEW", "!!!"}, answer + std::string("\r\n")), 10) << answer;
    Lines lines = out();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "ABORT - You must enter the parameter requested.");
  }
  EXPECT_TRUE(t.process.shellCalls.empty());
}

// An answer holds at most 18 characters; the rest of the line is what the
// next prompt reads. A line of exactly 18 takes its line end with it.
TEST_F(FetchTest, AnAnswerOfEighteenCharactersLeavesTheRestForTheNextPrompt) {
  file("FILES/X.ZIP");
  drive(1, "C:\\FILES\\");
  struct Case {
    std::string typed;
    int exit;
    Lines pieces;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRX.ZIP\r\n", 0, {"ABCDEFGHIJKLMNOPQR", "C:\\FILES\\X.ZIP"}},
      {"ABCDEFGHIJKLMNOPQR\r\nX.ZIP\r\n", 0, {"ABCDEFGHIJKLMNOPQR", "C:\\FILES\\X.ZIP"}},
      {"ABCDEFGHIJKLMNOPQ\r\nX.ZIP\r\n", 0, {"ABCDEFGHIJKLMNOPQ", "C:\\FILES\\X.ZIP"}},
      {"ABC\bD\r\nX.ZIP\r\n", 0, {"ABD", "C:\\FILES\\X.ZIP"}},
      {std::string(200, 'p') + "\r\nX.ZIP\r\n", 3, {}},  // the next prompt reads p's
  };
  for (const Case& c : cases) {
    t.process.shellCalls.clear();
    EXPECT_EQ(run({"VIEW", "!!!", "@@@"}, c.typed), c.exit) << c.typed;
    EXPECT_EQ(outsidePieces(), c.pieces) << c.typed;
  }
}

// The caller hanging up at a prompt ends the run with that prompt's message;
// nothing is run, and the input is not read again and again.
TEST_F(FetchTest, EndOfInputAtEitherPrompt) {
  file("FILES/X.ZIP");
  drive(1, "C:\\FILES\\");
  struct Case {
    std::vector<std::string> words;
    std::string typed;
    int exit;
    std::string last;
  } cases[] = {
      {{"SZ", "@@@"}, "", 3, "File Not Found -"},
      {{"SZ", "@@@"}, "X.Z", 3, "File Not Found -"},
      {{"VIEW", "!!!"}, "", 10, "ABORT - You must enter the parameter requested."},
      {{"VIEW", "@@@", "!!!"}, "X.ZIP\r\n", 10, "ABORT - You must enter the parameter requested."},
      {{"VIEW", "@@@", "@@@"}, "X.ZIP\r\n", 3, "File Not Found -"},
      {{"VIEW", "!!!", "@@@"}, std::string(200, 'a'), 3, "File Not Found -" + std::string(18, 'a')},
  };
  for (const Case& c : cases) {
    kq::testing::TestHost fresh;  // a console whose input has not ended yet
    fresh.env.set("KQ_DRIVE_C", t.dir / "c");
    fresh.dir.write("KQ-BBS.CFG", config.text());
    fresh.console.type(c.typed);
    std::vector<std::string> args{"kqbfetch", "KQ-BBS.CFG", "COM2:"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(kq::testing::runProgram(&doorfetch::run, fresh.host(), args), c.exit) << c.typed;
    const std::string& o = fresh.console.out;
    EXPECT_EQ(o.substr(o.size() - c.last.size() - 2), c.last + "\r\n") << c.typed;
    EXPECT_TRUE(fresh.process.shellCalls.empty()) << c.typed;
    EXPECT_LE(fresh.console.readsAfterEnd, 1) << c.typed;
  }
}

// What the caller typed reaches the shell as one quoted word, whatever it
// holds; the found path as the found file's host path, a wildcard in it
// unexpanded; the port as the device mapped to it.
TEST_F(FetchTest, AnswersAndFoundPathsReachTheShellQuoted) {
  file("FILES/Sub/Tools.Zip");
  file("FILES/Sub/other.zip");
  drive(1, "C:\\FILES\\");
  t.env.set("KQ_COM2", "/dev/pts/7");
  const std::string sub = t.dir.path() + "/c/FILES/Sub/";
  struct Case {
    std::string name, parameter;
    std::string shell;  // what follows the program's word
  } cases[] = {
      {"tools.zip", "a;b", "'" + sub + "Tools.Zip' 'a;b'"},
      {"TOOLS.ZIP", "$(touch x)", "'" + sub + "Tools.Zip' '$(touch x)'"},
      {"tools.zip", "`id` & \"q\"", "'" + sub + "Tools.Zip' '`id` & \"q\"'"},
      {"tools.zip", "it's two words", "'" + sub + "Tools.Zip' 'it'\\''s two words'"},
      {"*.zip", "-l", "'" + sub + "*.zip' '-l'"},
  };
  for (const Case& c : cases) {
    t.process.shellCalls.clear();
    ASSERT_EQ(run({"cat", "@@@", "!!!"}, c.name + "\r\n" + c.parameter + "\r\n"), 0) << c.name;
    ASSERT_EQ(t.process.shellCalls.size(), 1u);
    const std::string shell =
        hostShellText(t.process.shellCalls[0].line, t.host().paths, t.host().fs, t.env);
    const std::string cat = shell.substr(0, shell.find(' '));
    EXPECT_EQ(shell, cat + " " + c.shell + " >'/dev/pts/7' <'/dev/pts/7'") << c.parameter;
  }
}

}  // namespace
}  // namespace kq::doorfetch::testing
