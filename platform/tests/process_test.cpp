/*
 * Checks how an operator's DOS command line becomes a program start on the host: the shell text
 * made from it, the search along PATH, the arguments passed on and the status that comes back. A
 * CommandLine is put together from operator text and outside text, then turned into quoted shell
 * text by hostShellText or run by PosixProcessRunner. Small scripts in a temporary directory show
 * by their exit codes and output files what was started and with which words. Drives, serial ports
 * and PATH are set in the test's own environment object before the line is translated or run.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/fd_swap.h"
#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::TestHost;

class ProgramStart : public ::testing::Test {
 protected:
  TestHost t;

  const std::string& root() const { return t.dir.path(); }
  // {T} in a text stands for the temporary directory.
  std::string at(std::string text) const {
    // The search starts over after each replacement, so the loop ends because root() does not
    // itself contain {T}.
    for (std::size_t p; (p = text.find("{T}")) != std::string::npos;) text.replace(p, 3, root());
    return text;
  }
  void file(const std::string& relative, const std::string& bytes = "") { t.dir.write(relative, bytes); }
  // Lookup passes over files the host cannot start, hence the mode 0755. A failed ASSERT here
  // leaves this helper, not the test that called it.
  void executable(const std::string& relative, const std::string& script) {
    t.dir.write(relative, "#!/bin/sh\n" + script + "\n");
    ASSERT_EQ(::chmod((t.dir / relative).c_str(), 0755), 0);
  }
  std::string shellText(const CommandLine& line) {
    return hostShellText(line, t.host().paths, t.host().fs, t.env);
  }
  // A new runner is made for each call, so changes a test has made to t.env are in place before it
  // starts anything.
  PosixProcessRunner runner() { return PosixProcessRunner(t.env, t.host().paths, t.host().fs); }
};

// toupper is undefined for negative values other than EOF, so each char passes through unsigned
// char first.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(ProgramStart, ShellTextResolvesPathsExpandsWildcardsAndFindsTheCommand) {
  t.env.set("KQ_DRIVE_C", root() + "/c");
  t.env.set("PATH", root() + "/bin");
  // COM1 gets no variable, so the cases below show the default device for it and the mapped one
  // for COM2.
  t.env.set("KQ_COM2", "/dev/pts/9");
  executable("bin/zip", "exit 0");
  executable("bin/unzip", "exit 0");
  executable("c/bin/tool", "exit 0");
  // The upper-case name with its extension makes the lookup both ignore case and add .EXE.
  executable("c/bin/TOOL2.EXE", "exit 0");
  // The mixed spellings show that *.pkt matches in any case. Matches are expected in byte order,
  // 0000ab.PKT, Y.Pkt, x.pkt, since a directory listing has no order of its own.
  file("c/out/0000ab.PKT");
  file("c/out/x.pkt");
  file("c/out/Y.Pkt");
  file("c/out/note.txt");
  file("c/in/bundle.mo0");
  file("c/in/a.pkt");
  file("c/in/list.txt");

  struct Case {
    const char* name;
    // A function rather than a string, because the result depends on which pieces are operator
    // text and which are outside text. Operator text is split at blanks and may hold wildcards,
    // redirections and device names. Outside text may still name a path on a drive, but it stays
    // one word.
    std::function<void(CommandLine&)> build;
    std::string expected;
  };
  const std::string nativeOut = upper(root()) + "/C/OUT\\*.PKT";
  const Case cases[] = {
      {"compression command",
       [](CommandLine& l) { l.op("ZIP -J C:\\OUT\\00000004.Mo0 C:\\OUT\\*.pkt"); },
       "'{T}/bin/zip' -J '{T}/c/out/00000004.Mo0' '{T}/c/out/0000ab.PKT' '{T}/c/out/Y.Pkt' "
       "'{T}/c/out/x.pkt'"},
      {"decompression command found in any case along PATH",
       [](CommandLine& l) { l.op("UNZIP -o C:\\IN\\BUNDLE.MO0"); },
       "'{T}/bin/unzip' -o '{T}/c/in/bundle.mo0'"},
      {"upper-cased native path", [&](CommandLine& l) { l.op("zip -j " + nativeOut); },
       "'{T}/bin/zip' -j '{T}/c/out/0000ab.PKT' '{T}/c/out/Y.Pkt' '{T}/c/out/x.pkt'"},
      {"a pattern without a match stays one word",
       [](CommandLine& l) { l.op("ZIP C:\\OUT\\*.ZZZ C:\\OUT\\?.TXT"); },
       "'{T}/bin/zip' '{T}/c/out/*.ZZZ' '{T}/c/out/?.TXT'"},
      {"unknown command left to the shell", [](CommandLine& l) { l.op("NOSUCHPROG  C:\\OUT"); },
       "NOSUCHPROG '{T}/c/out'"},
      {"command named by a path", [](CommandLine& l) { l.op("C:\\BIN\\TOOL x"); },
       "'{T}/c/bin/tool' x"},
      {"command named by a path, .EXE added", [](CommandLine& l) { l.op("c:\\bin\\tool2 x"); },
       "'{T}/c/bin/TOOL2.EXE' x"},
      {"redirections", [](CommandLine& l) { l.op("SORT <C:\\IN\\LIST.TXT >C:\\OUT\\SORTED.TXT"); },
       "SORT <'{T}/c/in/list.txt' >'{T}/c/out/SORTED.TXT'"},
      {"appending redirection", [](CommandLine& l) { l.op("SORT >>c:\\out\\NOTE.TXT"); },
       "SORT >>'{T}/c/out/note.txt'"},
      {"serial ports, split redirections", [](CommandLine& l) { l.op("DOOR < COM1 > com1:"); },
       "DOOR < '/dev/ttyS0' > '/dev/ttyS0'"},
      {"mapped serial port", [](CommandLine& l) { l.op("DOOR >COM2 <COM2"); },
       "DOOR >'/dev/pts/9' <'/dev/pts/9'"},
      {"NUL", [](CommandLine& l) { l.op("ZIP x >NUL"); }, "'{T}/bin/zip' x >'/dev/null'"},
      {"outside text quoted whole",
       [](CommandLine& l) { l.op("ZIP -J ").outside("a b;c$d`e'f"); },
       "'{T}/bin/zip' -J 'a b;c$d`e'\\''f'"},
      {"outside text glued to operator text", [](CommandLine& l) { l.op("DOOR -n").outside("x y"); },
       "DOOR '-nx y'"},
      {"empty outside text is an empty argument", [](CommandLine& l) { l.op("DOOR ").outside(""); },
       "DOOR ''"},
      {"outside names are never devices",
       [](CommandLine& l) { l.op("ZIP ").outside("COM1").op(" ").outside("nul").op(" ").outside("COM2:"); },
       "'{T}/bin/zip' 'COM1' 'nul' 'COM2:'"},
      {"outside wildcards are not expanded",
       [](CommandLine& l) { l.op("UNZIP C:\\IN\\").outside("*.pkt"); },
       "'{T}/bin/unzip' '{T}/c/in/*.pkt'"},
      {"operator wildcards after an outside directory are",
       [](CommandLine& l) { l.op("ZIP ").outside("C:\\OUT").op("\\*.PKT"); },
       "'{T}/bin/zip' '{T}/c/out/0000ab.PKT' '{T}/c/out/Y.Pkt' '{T}/c/out/x.pkt'"},
      {"comment program line",
       [](CommandLine& l) {
         // The redirection sign is operator text and its file name is outside text, so the sign
         // keeps its effect while the name is resolved and quoted. The plain x is quoted too,
         // unlike an operator's x, because it came from outside.
         l.op("COMMENT ").outside("C:\\IN\\BUNDLE.MO0").op(" ").outside("x").op(" <").outside(
             "C:\\IN\\LIST.TXT");
       },
       "COMMENT '{T}/c/in/bundle.mo0' 'x' <'{T}/c/in/list.txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine line;
    c.build(line);
    EXPECT_EQ(shellText(line), at(c.expected));
  }
  // Neither the unknown command nor the patterns without a match are reported as errors.
  EXPECT_TRUE(t.console.errors.empty());
}

TEST_F(ProgramStart, UnmappedDriveStaysAsWrittenWithOneDiagnostic) {
  t.env.set("PATH", root() + "/bin");
  executable("bin/zip", "exit 0");
  CommandLine line;
  line.op("ZIP D:\\OUT\\X.PKT");
  // The quotes matter even for a name that could not be resolved, as the shell would otherwise
  // drop its backslashes. The command word is still resolved as usual.
  EXPECT_EQ(shellText(line), at("'{T}/bin/zip' 'D:\\OUT\\X.PKT'"));
  ASSERT_EQ(t.console.errors.size(), 1u);
  EXPECT_NE(t.console.errors[0].find("KQ_DRIVE_D"), std::string::npos);
}

TEST_F(ProgramStart, TextLineIsTheDosLine) {
  CommandLine line;
  line.op("PKZIP -m ").outside("C:\\OUT").op("\\0064").op("0005.MO0 ").outside("C:\\OUT").op("\\*.pkt");
  // The text joins the pieces with nothing between them, neither quoting nor resolving: "\\0064"
  // and "0005.MO0" meet as \00640005.MO0.
  EXPECT_EQ(line.text(), "PKZIP -m C:\\OUT\\00640005.MO0 C:\\OUT\\*.pkt");
  // Two op calls in a row stay two pieces, so the six calls above give six.
  ASSERT_EQ(line.pieces().size(), 6u);
  EXPECT_TRUE(line.pieces()[1].outside);
  EXPECT_FALSE(line.pieces()[2].outside);
}

// Received names and caller answers may hold anything; run for real, none of
// it may act as shell syntax.
TEST_F(ProgramStart, OutsideTextRunsNoCommand) {
  t.env.set("KQ_DRIVE_C", root() + "/c");
  // The system directories must be on PATH: without them touch could not be found, and the missing
  // marker files would prove nothing.
  t.env.set("PATH", root() + "/bin:/usr/bin:/bin");
  const std::string hostile =
      "x; touch MARK1; `touch MARK2` $(touch MARK3) 'q' \"r\" && touch MARK4 | touch MARK5 >MARK6 "
      "$HOME * \n";
  const std::string weirdName = "weird; touch MARK7 $(touch MARK8) 'it''s'";
  file("c/in/" + weirdName, "inside");
  // Writing a file creates c/out, which the redirections below need, as a shell does not create
  // directories.
  file("c/out/.keep");

  CommandLine say;
  // With %s and no line end in the format, the file must equal the text byte for byte. Had the
  // text been split into words, printf would repeat the format and the blanks would be lost.
  say.op("printf %s ").outside(hostile).op(" >C:\\OUT\\SAID.TXT");
  EXPECT_EQ(runner().runShell(say), 0);
  EXPECT_EQ(t.dir.read("c/out/SAID.TXT"), hostile);

  CommandLine show;
  show.op("CAT ").outside("C:\\IN\\" + weirdName).op(" >C:\\OUT\\CAT.TXT");
  EXPECT_EQ(runner().runShell(show), 0);
  EXPECT_EQ(t.dir.read("c/out/CAT.TXT"), "inside");

  // Both places are searched because a relative name given to touch would land in the directory
  // the command ran in.
  for (int i = 1; i <= 8; ++i) {
    std::string marker = "MARK" + std::to_string(i);
    EXPECT_FALSE(t.dir.exists(marker)) << marker;
    EXPECT_FALSE(t.dir.exists("c/out/" + marker)) << marker;
  }
}

// Exit codes come back unchanged, 127 being the shell's own answer for a command it cannot find. A
// result of -1 covers both a shell killed by a signal and a shell that could not be started.
TEST_F(ProgramStart, RunShellReturnsTheExitStatus) {
  t.env.set("PATH", "/usr/bin:/bin:" + root() + "/bin");
  // The script ignores the line it is given and exits with 7, so getting 7 for "exit 2" shows that
  // it ran in place of a shell. It also notes its first two arguments for the check at the end.
  executable("bin/CMD.EXE", "printf '%s|%s' \"$1\" \"$2\" > cmd.txt; exit 7");
  struct Case {
    const char* comspec;  // nullptr: not set
    const char* line;
    int status;
  };
  // The table keeps a pointer into this string, so it must live as long as the cases do.
  const std::string cmd = root() + "/bin/CMD.EXE";
  const Case cases[] = {
      {nullptr, "exit 3", 3},
      {nullptr, "exit 0", 0},
      {nullptr, "true", 0},
      {nullptr, "false", 1},
      {nullptr, "kill -9 $$", -1},
      {nullptr, "NOSUCHPROGRAM_XYZ", 127},
      {"", "exit 4", 4},
      {"/bin/bash", "exit 5", 5},
      {"bash", "exit 6", 6},
      {"/BIN/BASH", "exit 8", 8},
      {cmd.c_str(), "exit 2", 7},
      {"C:\\COMMAND.COM", "exit 0", -1},  // unmapped drive: nothing starts
      {"/no/such/shell", "exit 0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.comspec ? c.comspec : "(none)") + " " + c.line);
    // The cases share t.env, so a value left by an earlier one must be replaced or removed. An
    // empty value is a case of its own and picks the default shell just as a missing one does.
    if (c.comspec) t.env.set("COMSPEC", c.comspec);
    else t.env.unset("COMSPEC");
    CommandLine line;
    line.op(c.line);
    EXPECT_EQ(runner().runShell(line), c.status);
  }
  // A command processor that is no POSIX shell gets "/C".
  EXPECT_EQ(t.dir.read("cmd.txt"), "/C|exit 2");
}

TEST_F(ProgramStart, OutputWrittenBeforeAStartComesFirst) {
  t.env.set("PATH", "/usr/bin:/bin");
  std::string path = t.dir / "out.txt";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Declared outside the block so that the checks run once standard output is restored, and a
  // failure message does not end up in out.txt.
  int status;
  {
    // The descriptor itself is swapped, as that is what a started process inherits.
    testing::FdSwap out(STDOUT_FILENO, fd);
    std::fputs("before ", stdout);  // still in the stdio buffer
    CommandLine line;
    line.op("echo after");
    // The buffered text has to be flushed before the start. Otherwise "after" would reach the file
    // first, as the child writes straight to the shared descriptor.
    status = runner().runShell(line);
  }
  ::close(fd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.dir.read("out.txt"), "before after\n");
}

// The directory counts before the extension: with p1/MOVE.exe and p2/move.com the EXE in p1 wins
// and gives 6, while inside p2 alone MOVE.COM goes before MOVE and gives 8.
TEST_F(ProgramStart, RunProgramFindsComBeforeExeBeforePlainAlongPathOnly) {
  struct Program {
    std::string path;
    // The programs of one case exit with different codes, so the result tells which file was
    // picked.
    int code;
    bool runnable = true;
  };
  struct Case {
    const char* name;
    std::vector<Program> programs;
    const char* look;
    // Empty when no program was found, which differs from the -1 of a program that was started and
    // died of a signal.
    std::optional<int> result;
    const char* path = "{T}/p1:{T}/p2";
  };
  const Case cases[] = {
      {"COM first", {{"p1/move.com", 1}, {"p1/MOVE.EXE", 2}, {"p1/move", 3}}, "MOVE", 1},
      {"then EXE", {{"p1/MOVE.EXE", 2}, {"p1/move", 3}}, "MOVE", 2},
      {"then the host program", {{"p2/Move", 3}}, "MOVE", 3},
      {"PATH in order", {{"p2/move.com", 5}, {"p1/MOVE.exe", 6}}, "MOVE", 6},
      {"within a PATH entry COM first", {{"p2/MOVE", 7}, {"p2/MOVE.COM", 8}}, "Move", 8},
      {"a file the host cannot start is passed over",
       {{"p1/move.com", 1, false}, {"p2/move", 9}},
       "MOVE",
       9},
      {"a name with its extension", {{"p1/move.com", 1}, {"p2/Move.Exe", 2}}, "MOVE.EXE", 2},
      {"named by a path", {{"c/util/move.exe", 2}, {"p1/move.com", 1}}, "C:\\UTIL\\MOVE", 2},
      {"not found", {{"p1/mover", 1}}, "MOVE", std::nullopt},
      // The current directory holds what callers uploaded: never searched,
      // not even when PATH names it.
      {"the current directory is not searched", {{"move", 1}, {"MOVE.COM", 2}}, "MOVE", std::nullopt},
      {"nor through an empty PATH entry", {{"move", 1}, {"p2/move", 3}}, "MOVE", 3, ":{T}/p2"},
      {"nor through a relative one", {{"move", 1}, {"p1/move", 4}}, "MOVE", 4, ".:p1:{T}/p1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case keeps programs written for earlier cases from being found.
    TestHost host;
    std::string path = c.path;
    for (std::size_t p; (p = path.find("{T}")) != std::string::npos;) path.replace(p, 3, host.dir.path());
    host.env.set("PATH", path);
    host.env.set("KQ_DRIVE_C", host.dir.path() + "/c");
    for (const Program& p : c.programs) {
      host.dir.write(p.path, "#!/bin/sh\nexit " + std::to_string(p.code) + "\n");
      ::chmod((host.dir / p.path).c_str(), p.runnable ? 0755 : 0644);
    }
    ::mkdir((host.dir / "p1").c_str(), 0755);
    ::mkdir((host.dir / "p2").c_str(), 0755);
    PosixProcessRunner run(host.env, host.host().paths, host.host().fs);
    EXPECT_EQ(run.runProgram(c.look, CommandLine()), c.result);
  }
}

TEST_F(ProgramStart, RunProgramSplitsOptionsAtBlanksAndKeepsEachNameOneWord) {
  t.env.set("KQ_DRIVE_C", root() + "/c");
  t.env.set("PATH", root() + "/bin");
  // Writing one argument per line makes the word boundaries visible in args.txt, and the exit code
  // 3 shows that the status comes back as well.
  executable("bin/move", "printf '%s\\n' \"$@\" > args.txt; exit 3");
  file("c/in/FILE.ZIP");
  file("c/files/.keep");
  file("c/in/odd name; $(touch MARK) 'q'.arc");
  CommandLine tail;
  // Two blanks in a row and a tab separate words without giving empty arguments. NUL written by
  // the operator becomes /dev/null, while the outside nul at the end is passed on as it is.
  tail.op("C:\\IN\\file.zip  C:\\FILES ND NUL -A\tB ")
      .outside("odd name; $(touch MARK) 'q'")
      .op(" C:\\IN\\")
      .outside("odd name; $(touch MARK) 'q'.arc")
      .op(" C:\\IN\\*.*")
      // A name found in a directory or an archive names a file there, never
      // a device: a base name COM1 would pack into the serial port's path.
      .op(" ")
      .outside("COM1")
      .op(" ")
      .outside("nul");
  EXPECT_EQ(runner().runProgram("MOVE", tail), 3);
  // C:\IN\*.* has its directory resolved but its pattern left alone, although files there would
  // match: unlike the shell text, a directly started program gets the wildcard itself.
  EXPECT_EQ(t.dir.read("args.txt"),
            at("{T}/c/in/FILE.ZIP\n{T}/c/files\nND\n/dev/null\n-A\nB\nodd name; $(touch MARK) "
               "'q'\n{T}/c/in/odd name; $(touch MARK) 'q'.arc\n{T}/c/in/*.*\nCOM1\nnul\n"));
  EXPECT_FALSE(t.dir.exists("MARK"));
}

// The script kills itself, and the result is -1 rather than empty because the program was found
// and started.
TEST_F(ProgramStart, RunProgramReportsASignalAsAFailure) {
  t.env.set("PATH", root() + "/bin");
  executable("bin/dies", "kill -9 $$");
  EXPECT_EQ(runner().runProgram("DIES", CommandLine()), -1);
}

// Without a mapping, COM1 to COM4 become ttyS0 to ttyS3, one less than the DOS number. Case and
// one closing colon make no difference, but the whole word must be the device name, so C:\COM1 and
// NULL give nothing.
TEST(DeviceHostPath, MapsTheDosDevices) {
  testing::MapEnvironment env;
  env.set("KQ_COM2", "/dev/ttyUSB0");
  // An empty value counts as no mapping, so COM3 falls back to /dev/ttyS2.
  env.set("KQ_COM3", "");
  struct Case {
    const char* word;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"COM1", "/dev/ttyS0"}, {"com1:", "/dev/ttyS0"}, {"COM2", "/dev/ttyUSB0"},
      {"COM3", "/dev/ttyS2"}, {"Com4", "/dev/ttyS3"},  {"COM5", std::nullopt},
      {"COM", std::nullopt},  {"NUL", "/dev/null"},    {"nul:", "/dev/null"},
      {"NULL", std::nullopt}, {"C:\\COM1", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(deviceHostPath(c.word, env), c.path);
  }
}

}  // namespace
}  // namespace kq
