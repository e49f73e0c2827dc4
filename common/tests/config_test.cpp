/*
 * Feeds configuration text to the value-line reader, to the two loaders built for whole files and
 * to the physical-line and semicolon readers, then compares values, exit codes and console output.
 * Ending the program is a normal outcome here, so such calls run inside exitCodeOf, which hands
 * the exit code back, or nullopt when the call simply returns. valuesOf drives the reader alone,
 * while loadKqmail goes through a file written from a ConfigFixture. Since a fixture line holds
 * its own number by default, a value in the wrong field shows which line it came from. Each case
 * builds its own TestHost, so console text and clear counts never add up across cases.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include <random>

#include "common/tests/config_fixture.h"
#include "common/tests/test_files.h"

namespace kq {
namespace {

using testing::ConfigFixture;
using testing::exitCodeOf;
using testing::fileWith;
using testing::TestHost;
using testing::withoutClears;

// Printed whenever the values run out too early, whichever program asks, so the KQMAIL and LISTGEN
// cases below share it.
const std::string kPremature = "Premature End of File or Empty Line Found -- Abort\n";

// Every value the shared reader returns for `bytes`, up to its premature end.
std::vector<std::string> valuesOf(const std::string& bytes, std::optional<int>* exit = nullptr) {
  // The loop further down has no end condition: the reader ends it by ending the program once no
  // value is left. `values` lives outside the lambda, so what was collected before that survives.
  // Every call therefore also checks the message and the single screen clear, and callers need
  // only look at the values and the code.
  TestHost t;
  auto file = fileWith(t, "KQ-BBS.CFG", bytes);
  ValueLineReader reader(*file, t.console);
  std::vector<std::string> values;
  auto code = exitCodeOf([&] {
    for (;;) values.push_back(reader.next());
  });
  EXPECT_EQ(withoutClears(t.console), kPremature);
  EXPECT_EQ(t.console.clears, 1);
  if (exit) *exit = code;
  return values;
}

// One input line, without its line end, and the value it must give. `line` and `value` are
// std::string because an input may hold a NUL, which a plain C string could not carry past its
// first part.
struct TrimCase {
  const char* name;
  std::string line;
  std::string value;
};

// ctest and failure messages show the case by its name.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

// Empty because the cases need no shared setup; it only ties the TrimCase parameter to the test
// body and the case list.
class ValueLineTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(ValueLineTrim, KeepsTheValue) {
  const TrimCase& c = GetParam();
  std::optional<int> exit;
  // The expected vector has exactly one element, so a line that is split in two or skipped fails
  // as well as one that is trimmed wrongly. Exit code 2 comes from asking for a second value that
  // is not there.
  EXPECT_EQ(valuesOf(c.line + "\r\n", &exit), std::vector<std::string>{c.value});
  EXPECT_EQ(exit, 2);
}

// The cut to 36 characters comes before the trimming at the end. In BlanksInsideTheCutDropped the
// path takes 12 characters and 30 blanks follow, so the semicolon and its comment lie beyond the
// cut, and the 24 blanks left inside it are then dropped. Trimming removes blanks, semicolons and
// codes below 16 from the end only. HighCodesKept guards the comparison: where char is signed,
// 0x80 is negative and would wrongly count as a low code. Only a value that is exactly "none" in
// some mix of case is upper-cased.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueLineTrim,
    ::testing::Values(
        TrimCase{"FiftyCharactersKeepThirtySix",
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn",
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
        TrimCase{"BlanksInsideTheCutDropped",
                 "C:\\BBS\\MSGS\\" + std::string(30, ' ') + "; section files",
                 "C:\\BBS\\MSGS\\"},
        TrimCase{"CommentAfterColumn36Ignored", std::string("2400") + std::string(33, ' ') + "; baud",
                 "2400"},
        TrimCase{"SemicolonsAndBlanksAtEnd", "VALUE ; ;;", "VALUE"},
        TrimCase{"SemicolonInsideKept", "A;B;", "A;B"},
        TrimCase{"TabAndLowCodesDropped", "X\t\x01\x0f", "X"},
        TrimCase{"CodesFrom16Kept", "X\x10\x1f", "X\x10\x1f"},
        TrimCase{"HighCodesKept", "X\x80\xff", "X\x80\xff"},
        TrimCase{"LeadingBlanksKept", "  LEAD", "  LEAD"},
        TrimCase{"NulEndsTheText", std::string("AB\0CD", 5), "AB"},
        TrimCase{"NoneLower", "none", "NONE"},
        TrimCase{"NoneMixed", "None", "NONE"},
        TrimCase{"NoneUpper", "NONE", "NONE"},
        TrimCase{"NoneOdd", "nOnE ;", "NONE"},
        TrimCase{"NoneLongerKeepsCase", "nonesuch", "nonesuch"},
        TrimCase{"OtherValuesKeepCase", "c:\\Bbs\\", "c:\\Bbs\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueLineReader, SkipsLinesWithoutValueUncounted) {
  // The last entry starts with a NUL, so its text is empty although three letters follow; the
  // explicit length 4 keeps those letters in the string.
  for (const std::string& skipped :
       std::vector<std::string>{"", "   ", " ; ;", ";", "\t;\x01", std::string("\0ABC", 4)}) {
    std::optional<int> exit;
    // ONE and TWO must come out next to each other: a skipped line neither yields an empty value
    // nor ends the reading.
    EXPECT_EQ(valuesOf("ONE\r\n" + skipped + "\r\nTWO\r\n", &exit),
              (std::vector<std::string>{"ONE", "TWO"}))
        << "skipped line \"" << skipped << '"';
    EXPECT_EQ(exit, 2);
  }
}

TEST(ValueLineReader, ReadsALongLineAsPiecesOf84) {
  // The letters repeat without blanks or semicolons, so trimming takes nothing away and only the
  // piece length and the 36-character cut shape the results. The 100 characters become a piece of
  // 84, cut to 36, and a piece of 16, which counts as a value line of its own.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('A' + i % 26);
  std::optional<int> exit;
  auto values = valuesOf(hundred + "\r\nNEXT\r\n", &exit);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], hundred.substr(0, 36));
  EXPECT_EQ(values[1], hundred.substr(84));  // the last 16 characters
  EXPECT_EQ(values[2], "NEXT");
  // 84 characters and the line end: the CR LF alone is not a value line.
  values = valuesOf(hundred.substr(0, 84) + "\r\nNEXT\r\n");
  EXPECT_EQ(values, (std::vector<std::string>{hundred.substr(0, 36), "NEXT"}));
}

TEST(ValueLineReader, EndsAtTheEndOfTheFile) {
  std::optional<int> exit;
  // An empty file and a file whose values are used up end alike, with exit code 2. A last line
  // without a line end still delivers its value first.
  EXPECT_TRUE(valuesOf("", &exit).empty());
  EXPECT_EQ(exit, 2);
  EXPECT_EQ(valuesOf("LAST", &exit), std::vector<std::string>{"LAST"}) << "no line end";
  EXPECT_EQ(exit, 2);
}

// Loads `fixture` as KQMAIL does; the exit code when it ends the program.
std::optional<int> loadKqmail(const ConfigFixture& fixture, Settings& settings,
                              std::string* out = nullptr) {
  // When loading ends the program, the assignment inside the lambda is never reached and
  // `settings` keeps what it held before. Callers should look at the returned code before they
  // trust the fields.
  TestHost t;
  t.dir.write("KQ-BBS.CFG", fixture.text());
  auto code = exitCodeOf([&] { settings = loadConfig(t.host(), "KQ-BBS.CFG"); });
  if (out) *out = withoutClears(t.console);
  return code;
}

// The limit is tested on both sides: 976 values load, 975 do not, and the surplus of a 1100-line
// file is ignored without a message.
TEST(LoadConfig, Needs976ValueLines) {
  struct Case {
    int lines;
    std::optional<int> exit;
  } cases[] = {{976, std::nullopt}, {975, 2}, {1100, std::nullopt}, {1, 2}};
  for (const Case& c : cases) {
    Settings s;
    std::string out;
    EXPECT_EQ(loadKqmail(ConfigFixture(c.lines), s, &out), c.exit) << c.lines << " lines";
    EXPECT_EQ(out, c.exit ? kPremature : "") << c.lines << " lines";
  }
}

TEST(LoadConfig, SkippedLineBetweenValuesCountsNothing) {
  for (std::string skipped : {"", "  ;  ;", " "}) {
    // An extra line without a value between lines 100 and 101 changes nothing.
    ConfigFixture extra;
    extra.ownAddress(640, 5).insertAfter(100, skipped);
    Settings s;
    EXPECT_EQ(loadKqmail(extra, s), std::nullopt);
    EXPECT_EQ(s.ownNode, 5);
    EXPECT_EQ(s.ownNet, 640);
    // A value line left empty: later values move up and the file ends early.
    ConfigFixture emptied;
    // The fixture has exactly 976 lines, so one without a value leaves 975 and the load must fail.
    // The fixture adds a semicolon to a non-empty value, which leaves the line just as valueless.
    emptied.set(101, skipped);
    std::string out;
    EXPECT_EQ(loadKqmail(emptied, s, &out), 2);
    EXPECT_EQ(out, kPremature);
  }
}

TEST(LoadConfig, EmptiedLineShiftsLaterValuesUp) {
  // One line more than needed makes up for the emptied one, so the load succeeds and the shift can
  // be seen. Value n is at index n - 1: index 99 still holds "100", index 100 already holds "102",
  // and the last index holds "977".
  ConfigFixture fixture(977);
  fixture.set(101, "");
  TestHost t;
  t.dir.write("KQ-BBS.CFG", fixture.text());
  auto values = loadValueLines(t.host(), "KQ-BBS.CFG", 976, 0);
  ASSERT_EQ(values.size(), 976u);
  EXPECT_EQ(values[99], "100");
  EXPECT_EQ(values[100], "102");
  EXPECT_EQ(values[975], "977");
}

TEST(LoadConfig, HundredCharacterLineShiftsLaterValues) {
  ConfigFixture fixture;
  // The line is read as two values, the N part as value 241 and the Z part as value 242, so
  // everything behind it moves down by one. Own node gets the letters, which read as 0, own net
  // gets "242", and the destination fields get "246" and "247". The file now has 977 values, so it
  // still loads.
  fixture.set(241, std::string(84, 'N') + std::string(16, 'Z'));
  Settings s;
  EXPECT_EQ(loadKqmail(fixture, s), std::nullopt);
  EXPECT_EQ(s.ownNode, 0) << "line 242 now holds the line's last 16 characters";
  EXPECT_EQ(s.ownNet, 242);
  EXPECT_EQ(s.destNode, 246);
  EXPECT_EQ(s.destNet, 247);
}

TEST(LoadConfig, NumbersKeepTheirLow16Bits) {
  // Numbers out of range wrap: 70000 - 65536 = 4464, and -1 becomes 65535. Reading stops at the
  // first character that is no digit, and a leading zero does not mean octal, since "0640" gives
  // 640.
  struct Case {
    const char* text;
    uint16_t net;
  } cases[] = {{"65535", 65535}, {"abc", 0}, {"65536", 0}, {"70000", 4464},
               {"-1", 65535},    {" 0640", 640}, {"12abc", 12}};
  for (const Case& c : cases) {
    ConfigFixture fixture;
    fixture.set(243, c.text);
    Settings s;
    ASSERT_EQ(loadKqmail(fixture, s), std::nullopt);
    EXPECT_EQ(s.ownNet, c.net) << c.text;
  }
}

TEST(LoadConfig, SingleCharactersUpperCased) {
  // Upper-casing depends on the length of the whole value, not of the part kept. "e" gives 'E',
  // but "echo" keeps its first letter as 'e'; "c" gives "C", while "hk" stays as it is and "dtx"
  // is cut to "dt".
  struct Case {
    const char* kindValue;
    char kind;
    const char* codeValue;
    std::string code;
  } cases[] = {{"e", 'E', "c", "C"},     {"n", 'N', "hk", "hk"}, {"E", 'E', "CH", "CH"},
               {"echo", 'e', "dtx", "dt"}, {"x", 'X', "T", "T"}};
  for (const Case& c : cases) {
    ConfigFixture fixture;
    fixture.set(201, c.kindValue).set(329, c.codeValue);
    Settings s;
    ASSERT_EQ(loadKqmail(fixture, s), std::nullopt);
    EXPECT_EQ(s.sections[0].kind, c.kind) << c.kindValue;
    EXPECT_EQ(s.sections[0].sendCode, c.code) << c.codeValue;
  }
}

TEST(LoadConfig, LineMapFillsTheSettings) {
  ConfigFixture fixture;
  fixture.set(5, "1").set(38, "9600").set(242, "5").set(243, "640").set(247, "1").set(248, "2");
  fixture.set(497, "C:\\BBS\\MSGS\\").set(499, "c:\\bbs\\dirs\\");
  // Two limits apply in turn: the reader cuts the line to 36 characters and the section name then
  // keeps 29 of them.
  fixture.set(41, "FIDONET.NA a name longer than twenty-nine characters");
  Settings s;
  ASSERT_EQ(loadKqmail(fixture, s), std::nullopt);
  EXPECT_EQ(s.multitasker, 1);
  EXPECT_EQ(s.baud, 9600);
  EXPECT_EQ(s.ownNode, 5);
  EXPECT_EQ(s.ownNet, 640);
  EXPECT_EQ(s.destNode, 1);
  EXPECT_EQ(s.destNet, 2);
  EXPECT_EQ(s.sectionPrefix, "C:\\BBS\\MSGS\\");
  EXPECT_EQ(s.listingPath, "c:\\bbs\\dirs\\");
  EXPECT_EQ(s.sections[0].name, "FIDONET.NA a name longer than") << "29 of the 36 characters";

  // Each section entry's lines; the fixture's values are their line numbers.
  struct Entry {
    int k, nameLine, kindLine, netLine, nodeLine, codeLine;
  } entries[] = {
      {2, 42, 202, 250, 290, 330},    {10, 50, 210, 258, 298, 338},
      {11, 68, 211, 259, 299, 339},   {20, 77, 220, 268, 308, 348},
      {21, 133, 221, 269, 309, 349},  {40, 152, 240, 288, 328, 368},
      {41, 937, 737, 777, 817, 857},  {80, 976, 776, 816, 856, 896},
  };
  for (const Entry& e : entries) {
    const SectionEntry& entry = s.sections[static_cast<std::size_t>(e.k - 1)];
    EXPECT_EQ(entry.name, std::to_string(e.nameLine)) << "section " << e.k;
    EXPECT_EQ(entry.kind, std::to_string(e.kindLine)[0]) << "section " << e.k;
    EXPECT_EQ(entry.feedNet, e.netLine) << "section " << e.k;
    EXPECT_EQ(entry.feedNode, e.nodeLine) << "section " << e.k;
    EXPECT_EQ(entry.sendCode, std::to_string(e.codeLine).substr(0, 2)) << "section " << e.k;
  }
}

TEST(LoadConfig, FixtureSectionsLandInTheirEntries) {
  ConfigFixture fixture;
  // Sections 40 and 41 are neighbours in the settings but far apart in the file. Their addresses
  // include 65535 and 32768, which would turn negative in a signed 16-bit field.
  fixture.section(1, "NETMAIL", 'N', 0, 0, "C")
      .section(40, "FIDO.ECHO local chat", 'E', 640, 1, "HK")
      .section(41, "LAN.ECHO", 'e', 65535, 32768, "d");
  Settings s;
  ASSERT_EQ(loadKqmail(fixture, s), std::nullopt);
  auto same = [](const SectionEntry& e, const char* name, char kind, uint16_t net, uint16_t node,
                 const char* code) {
    return e.name == name && e.kind == kind && e.feedNet == net && e.feedNode == node &&
           e.sendCode == code;
  };
  EXPECT_TRUE(same(s.sections[0], "NETMAIL", 'N', 0, 0, "C"));
  EXPECT_TRUE(same(s.sections[39], "FIDO.ECHO local chat", 'E', 640, 1, "HK"));
  EXPECT_TRUE(same(s.sections[40], "LAN.ECHO", 'E', 65535, 32768, "D"));
}

// Bytes that are no configuration file at all: a few line ends, NULs and
// every other byte value.
std::string binaryBytes(std::size_t n, unsigned seed, int newlineEvery) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
  // run and platform.
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(random() & 0xFF);
    // A random line feed becomes a NUL, so line ends occur only at multiples of `newlineEvery`.
    // With 0 there are none, and the test for 0 must come first because it also prevents a
    // division by zero.
    if (c == '\n') c = 0;
    bytes += (newlineEvery && i % static_cast<std::size_t>(newlineEvery) == 0) ? '\n' : c;
  }
  return bytes;
}

TEST(LoadConfig, BadFilesEndWithTheFixedMessage) {
  std::string full = ConfigFixture().text();
  // `missingExit` is used only by the LISTGEN rows, where a missing file gives 3 but a premature
  // end still gives 2. CutInsideTheLastLine removes 5 of the 6 bytes of "976;" and its line end;
  // the "9" left is still a value, so the count is reached. BinaryFewLines has no line end, and
  // 8192 bytes in pieces of 84 make at most 98 values.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    int lines, missingExit;
    std::optional<int> exit;
    std::string out;
  } cases[] = {
      {"MissingKqmail", std::nullopt, 976, 0, 2,
       "Configuration File KQ-BBS.CFG Not Found -- abort\n"},
      {"MissingListgen", std::nullopt, 565, 3, 3,
       "Configuration File KQ-BBS.CFG Not Found -- abort\n"},
      {"Empty", "", 976, 0, 2, kPremature},
      {"EmptyListgen", "", 565, 3, 2, kPremature},
      {"Truncated", full.substr(0, full.size() / 2), 976, 0, 2, kPremature},
      {"CutInsideTheLastLine", full.substr(0, full.size() - 5), 976, 0, std::nullopt, ""},
      {"OnlyLineEnds", std::string(2000, '\n'), 976, 0, 2, kPremature},
      {"BinaryFewLines", binaryBytes(8192, 1, 0), 976, 0, 2, kPremature},
      {"ListgenNeeds565", ConfigFixture(564).text(), 565, 3, 2, kPremature},
      {"ListgenLoads565", ConfigFixture(565).text(), 565, 3, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    TestHost t;
    if (c.bytes) t.dir.write("KQ-BBS.CFG", *c.bytes);
    std::vector<std::string> values;
    auto code = exitCodeOf([&] {
      if (c.lines == 976) {
        loadConfig(t.host(), "KQ-BBS.CFG");
      } else {
        values = loadValueLines(t.host(), "KQ-BBS.CFG", c.lines, c.missingExit);
      }
    });
    EXPECT_EQ(code, c.exit) << c.name;
    EXPECT_EQ(withoutClears(t.console), c.out) << c.name;
    // The screen is cleared only on the way out with an error; a successful load leaves the
    // console untouched.
    EXPECT_EQ(t.console.clears, c.exit ? 1 : 0) << c.name;
    if (!c.exit && c.lines != 976) {
      EXPECT_EQ(values.size(), static_cast<std::size_t>(c.lines));
    }
  }
}

TEST(LoadConfig, BinaryFileWithManyLinesLoadsWithoutHarm) {
  for (unsigned seed : {2u, 3u, 4u}) {
    TestHost t;
    // A line end every 37 bytes gives some 5,400 lines, so even with some skipped there are far
    // more than 976 values and the load succeeds. What matters then is that arbitrary bytes
    // respect the field widths.
    t.dir.write("KQ-BBS.CFG", binaryBytes(200000, seed, 37));
    Settings s;
    auto code = exitCodeOf([&] { s = loadConfig(t.host(), "KQ-BBS.CFG"); });
    EXPECT_EQ(code, std::nullopt) << seed;
    for (const SectionEntry& e : s.sections) {
      EXPECT_LE(e.name.size(), 29u);
      EXPECT_LE(e.sendCode.size(), 2u);
    }
  }
}

TEST(LoadConfig, MissingFileMessageNamesThePathAsGiven) {
  TestHost t;
  auto code = exitCodeOf([&] { loadConfig(t.host(), "c:\\Bbs\\kq-bbs.cfg"); });
  EXPECT_EQ(code, 2);  // not 0: the run did nothing
  EXPECT_EQ(t.console.clears, 1);
  EXPECT_EQ(withoutClears(t.console), "Configuration File c:\\Bbs\\kq-bbs.cfg Not Found -- abort\n");
  ASSERT_FALSE(t.console.errors.empty());
  // The console shows the program's fixed message, while the error output names the path along
  // with the reason.
  EXPECT_EQ(t.console.errors.back(), "c:\\Bbs\\kq-bbs.cfg: file not found");
}

TEST(ConfigNotFound, OtherProgramsMessages) {
  TestHost t;
  // The message text and exit code are the caller's, here those of KQREPACK with exit code 1; the
  // screen clear is common to the programs.
  EXPECT_EQ(exitCodeOf([&] {
              configNotFound(t.console, repack_config::kNotFound, "C:\\KQ-BBS.CFG",
                             repack_config::kNotFoundExit);
            }),
            1);
  EXPECT_EQ(withoutClears(t.console), "KQREPACK: Configuration File C:\\KQ-BBS.CFG Not Found -- abort\n");
  EXPECT_EQ(t.console.clears, 1);
}

TEST(PhysicalLineReader, CountsEveryPhysicalLine) {
  std::string long100(100, 'p');
  TestHost t;
  auto file = fileWith(t, "KQ-BBS.CFG", "0\r\n\r\n  ;\r\n" + long100 + "\r\nC:\\MSGS\\\r\nlast");
  PhysicalLineReader reader(*file);
  std::vector<std::pair<int, std::string>> got;
  std::string line;
  while (reader.next(line)) got.emplace_back(reader.lineNumber(), line);
  std::vector<std::pair<int, std::string>> want = {
      {1, "0\r\n"},        {2, "\r\n"},   {3, "  ;\r\n"},          {4, long100.substr(0, 88)},
      {5, long100.substr(88) + "\r\n"}, {6, "C:\\MSGS\\\r\n"},     {7, "last"},
  };
  EXPECT_EQ(got, want);
  // The call that finds the end of the file does not raise the number.
  EXPECT_EQ(reader.lineNumber(), 7);
}

TEST(SemicolonValueReader, CountsOnlyLinesWithAValueBeforeASemicolon) {
  std::string sixtyNine = std::string(66, 'a') + "b;c";  // a piece of 64, then "aab;c"
  TestHost t;
  auto file = fileWith(t, "KQ-BBS.CFG",
                       "c:\\dl\\one\\;first\r\n"
                       "no semicolon here\r\n"
                       ";starts with one\r\n"
                       "     ;only blanks before\r\n"
                       "\r\n"
                       "   padded value   ;x\r\n"
                       "a much longer value than the next;\r\n"
                       "ab;\r\n" +
                           sixtyNine + "\r\n" + "none;\r\n" + "tail without end;");
  SemicolonValueReader reader(*file);
  std::vector<std::string> got;
  std::string value;
  while (reader.next(value)) got.push_back(value);
  // Four lines give nothing: one has no semicolon, one starts with it, one has only blanks before
  // it and one is empty. "AB" directly after a much longer value shows that nothing of the earlier
  // value remains. Of the 69-character line, the first piece of 64 has no semicolon and is
  // skipped, and the rest gives "AAB".
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\DL\\ONE\\", "PADDED VALUE",
                                           "A MUCH LONGER VALUE THAN THE NEXT", "AB", "AAB",
                                           "NONE", "TAIL WITHOUT END"}));
}

TEST(SemicolonValueReader, ReadsTheFixtureValuesByLineNumber) {
  ConfigFixture fixture(70);
  fixture.set(4, "c:\\files\\").set(5, "NONE").set(60, "d:\\upload\\");
  TestHost t;
  auto file = fileWith(t, "KQ-BBS.CFG", fixture.text());
  SemicolonValueReader reader(*file);
  std::vector<std::string> values;
  std::string value;
  // Every fixture line here is short and ends in a semicolon, so value n is line n. The count is
  // tested before the read, so no value beyond the limit is taken from the file.
  for (int n = 1; n <= bfetch_config::kValues && reader.next(value); ++n) values.push_back(value);
  ASSERT_EQ(values.size(), 62u);
  EXPECT_EQ(values[3], "C:\\FILES\\");
  EXPECT_EQ(values[4], "NONE");
  EXPECT_EQ(values[59], "D:\\UPLOAD\\");
  EXPECT_EQ(values[60], "61");
}

TEST(ConfigReaders, TakeAnyBytesWithinTheirLimits) {
  for (unsigned seed : {5u, 6u}) {
    std::string bytes = binaryBytes(60000, seed, 50);
    // Some semicolons land on a line end, the first at offset 1850. That joins two 50-byte lines
    // into one of 100, longer than the 88 bytes a physical line may have, so splitting is
    // exercised too.
    for (std::size_t i = 7; i < bytes.size(); i += 97) bytes[i] = ';';
    TestHost t;
    {
      auto file = fileWith(t, "A.CFG", bytes);
      PhysicalLineReader physical(*file);
      std::string line;
      std::size_t total = 0;
      while (physical.next(line)) {
        EXPECT_LE(line.size(), 88u);
        total += line.size();
      }
      // The sum also covers NULs and line ends, so a reader that stopped at a NUL would come up
      // short.
      EXPECT_EQ(total, bytes.size()) << "every byte arrives in some line";
    }
    {
      auto file = fileWith(t, "B.CFG", bytes);
      SemicolonValueReader semicolon(*file);
      std::string value;
      int values = 0;
      while (semicolon.next(value)) {
        ++values;
        EXPECT_FALSE(value.empty());
        EXPECT_LT(value.size(), 64u);
        EXPECT_EQ(value.find(';'), std::string::npos);
        EXPECT_NE(value.front(), ' ');
        EXPECT_NE(value.back(), ' ');
      }
      // Without this, a reader that returned nothing would pass, because the checks in the loop
      // would never run.
      EXPECT_GT(values, 0);
    }
  }
}

}  // namespace
}  // namespace kq
