// The command line: usage, option rules, the purge count and their exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repacker/options.h"
#include "repacker/tests/board.h"

namespace kq::repack::testing {
namespace {

using ::testing::HasSubstr;

const char* const kBanner =
    "<CLS>KQREPACK:  KQ-BBS Message File Repacking Utility\n"
    "Version Number: 3.BA\n"
    "Version Date:   6 May, 1990\n";

const char* const kUsageText =
    "KQREPACK is used to repack messages for the KQ-BBS program.\n"
    "The program requires two arguments, and optionally, three.\n\n"
    "The first parameter is the full path and name of the KQ-BBS configuration\n"
    "file. Following this a flag must be specified indicating the type of run.\n"
    "The '-D' flag indicates that the program is to remove only messages\n"
    "which have actually been deleted. Messages FLAGGED for deletion will remain.\n"
    "The '-I' flag indicates that the program is to run interactively with\n"
    "the SYSOP. That is, the program will stop and ASK the sysop whether or\n"
    "not to really delete each message flagged for deletion or not.\n\n"
    "The '-A' flag indicates that the program is to automatically delete\n"
    "any messages flagged for deletion without asking the SYSOP.\n\n"
    "Either the '-I' or the '-A' option MUST be specified, However, an\n"
    "additional parameter may also be specified, '-Pxxxxx'. When this flag\n"
    "is specified, the total number of messages available in each section\n"
    "will be truncated to xxxxx messages. if for example, you specify '-P1000'\n"
    "only 1000 messages will be retained in each message file. Older messages\n"
    "and those flagged for deletion will be deleted first.\n";

// One run of the program and what it must leave behind: exit code, console output and number of
// error entries.
struct CommandCase {
  std::vector<std::string> args;  // after the program name
  int exit;
  std::string out;  // the whole output after the banner
  // True expects exactly one entry in the error list, false expects none. The entry's wording is
  // not compared.
  bool stderrLine = false;
};

// Runs the whole program once per row, so the rows also fix the order of its checks. Options take
// effect from left to right: with "-P5 -Q" the purge line for 5 is already printed when "-Q"
// brings up the usage text. A missing configuration file is reported ahead of a bad option, as the
// last row shows with "-X".
TEST_F(Board, CommandLinesEndAsTheRulesSay) {
  const std::string noChanges;  // no section files: nothing per section
  // The count is read up to the first character that is not a digit, so "-P12x" gives 12, while
  // "-Pabc" has no digits and ends in the usage text. 32767 is the largest count accepted; 32768
  // is echoed, then refused with exit 1 and an error entry. 99999999999 does not fit 32 bits and
  // is echoed as 2147483647. Zero has its own exit, 2. Repeating one mode is allowed, as in "-a -A
  // -A"; mixing two modes is not.
  const CommandCase cases[] = {
      {{}, 1, kUsageText},
      {{"C:\\KQ-BBS.CFG"}, 1, kUsageText},
      {{"C:\\KQ-BBS.CFG", "-X"}, 1, kUsageText},
      {{"C:\\KQ-BBS.CFG", "-P"}, 1, kUsageText},
      {{"C:\\KQ-BBS.CFG", "-Pabc"}, 1, kUsageText},
      {{"C:\\KQ-BBS.CFG", "-DA"}, 1, kUsageText},
      {{"C:\\KQ-BBS.CFG", "-P5", "-Q"}, 1,
       std::string("KQREPACK: Purge invoked: 5 Cutoff level is 5\n") + kUsageText},
      {{"C:\\KQ-BBS.CFG", "-P0"}, 2,
       "KQREPACK: Purge invoked: 0 Cutoff level is 0\n"
       "KQREPACK: Attempted purge allows 0 messages - Abort."},
      {{"C:\\KQ-BBS.CFG", "-p000", "-A"}, 2,
       "KQREPACK: Purge invoked: 000 Cutoff level is 0\n"
       "KQREPACK: Attempted purge allows 0 messages - Abort."},
      {{"C:\\KQ-BBS.CFG", "-A", "-I"}, 1,
       "KQREPACK: You can specify only one of '-A', '-I' or '-D'  -  Abort."},
      {{"C:\\KQ-BBS.CFG", "-d", "-P10", "-a"}, 1,
       "KQREPACK: Purge invoked: 10 Cutoff level is 10\n"
       "KQREPACK: You can specify only one of '-A', '-I' or '-D'  -  Abort."},
      {{"C:\\KQ-BBS.CFG", "-a", "-A", "-A"}, 0, "\n"},
      {{"C:\\KQ-BBS.CFG", "-P12x"}, 0, "KQREPACK: Purge invoked: 12x Cutoff level is 12\n\n"},
      {{"C:\\KQ-BBS.CFG", "-P32767"}, 0, "KQREPACK: Purge invoked: 32767 Cutoff level is 32767\n\n"},
      {{"C:\\KQ-BBS.CFG", "-P32768"}, 1, "KQREPACK: Purge invoked: 32768 Cutoff level is 32768\n",
       true},
      {{"C:\\KQ-BBS.CFG", "-P99999999999"}, 1,
       "KQREPACK: Purge invoked: 99999999999 Cutoff level is 2147483647\n", true},
      {{"C:\\NONE.CFG", "-X"}, 1, "<CLS>KQREPACK: Configuration File C:\\NONE.CFG Not Found -- abort\n"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The rows share the fixture's console, so text left from the row before would otherwise be
    // compared again.
    t.console.out.clear();
    t.console.errors.clear();
    std::vector<std::string> args{"kqrepack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(kq::testing::runProgram(kq::repack::run, t.host(), args), c.exit);
    // The whole output is compared, so an extra line or a changed order fails as well as a wrong
    // word.
    EXPECT_EQ(t.console.out, kBanner + c.out);
    EXPECT_EQ(t.console.errors.size(), c.stderrLine ? 1u : 0u);
  }
}

// Calls the parser directly, without running the program, to see the parsed values that the
// console output does not show.
TEST(ParseOptions, ModesAndCounts) {
  struct Case {
    std::vector<std::string> options;
    DeletionMode mode;
    int32_t count;
  };
  // A purge count of 0 means that no "-P" was given. "-P" alone leaves the mode at DeletedOnly,
  // the same as "-D". When "-P" is repeated the last one wins: "-P5 -P7" gives 7.
  const Case cases[] = {
      {{"-D"}, DeletionMode::DeletedOnly, 0},
      {{"-P300"}, DeletionMode::DeletedOnly, 300},
      {{"-a"}, DeletionMode::Automatic, 0},
      {{"-I", "-P5", "-i"}, DeletionMode::Interactive, 5},
      {{"-P5", "-P7"}, DeletionMode::DeletedOnly, 7},
  };
  for (const Case& c : cases) {
    kq::testing::FakeConsole console;
    // Two placeholders stand where the program name and the configuration path go, so the options
    // start at index 2.
    std::vector<std::string> args{"kqrepack", "cfg"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Options o = parseOptions(console, args);
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.purgeCount, c.count);
  }
}

}  // namespace
}  // namespace kq::repack::testing
