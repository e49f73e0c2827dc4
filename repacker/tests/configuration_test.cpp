// Reading the board's configuration file line by physical line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repacker/configuration.h"
#include "repacker/tests/board.h"

namespace kq::repack::testing {
namespace {

using ::testing::HasSubstr;

RepackConfig readText(kq::testing::TestHost& t, const std::string& text) {
  t.dir.write("KQ-BBS.CFG", text);
  return readConfiguration(t.host(), "KQ-BBS.CFG");
}

std::string lines(int from, int to, const std::string& value = "0") {
  std::string s;
  for (int n = from; n <= to; ++n) s += value + "\r\n";
  return s;
}

TEST(Configuration, LevelsPrefixAndSwitchComeFromTheirLines) {
  kq::testing::TestHost t;
  std::map<int, std::string> values{{5, "1"}, {447, "100"}, {485, " 39"}, {486, "40"},
                                    {897, "4100"}, {936, "8000;comment"}, {497, "C:\\BBS\\MSG\\"}};
  RepackConfig c = readText(t, configText("", values));
  EXPECT_TRUE(c.multitasker);
  EXPECT_EQ(c.sectionPrefix, "C:\\BBS\\MSG\\");
  EXPECT_EQ(c.level(1), 100);
  EXPECT_EQ(c.level(39), 39);
  EXPECT_EQ(c.level(40), 0) << "line 486 is not section 40's";
  EXPECT_EQ(c.level(41), 4100);
  EXPECT_EQ(c.level(80), 8000);
  EXPECT_EQ(c.level(2), 0);
  EXPECT_TRUE(t.console.errors.empty());
}

TEST(Configuration, EveryPhysicalLineCounts) {
  struct Case {
    std::string name;
    std::string text;
    int32_t section1;    // level of section 1
    std::string prefix;  // line 497
    bool multitasker;
  };
  // An empty line early moves everything up one line; a line of more than
  // 88 characters is two lines.
  std::string base = lines(1, 446) + "7\r\n" + lines(448, 496) + "P\\\r\n" + lines(498, 936);
  const Case cases[] = {
      {"as written", base, 7, "P\\", false},
      {"an empty line before line 5", "\r\n" + base, 0, "0", false},
      {"a long line before line 5", std::string(100, '9') + "\r\n" + base, 0, "0", false},
      {"line 5 not starting with 0", lines(1, 4) + " 0\r\n" + base.substr(lines(1, 5).size()), 7,
       "P\\", true},
      {"line 5 starting with 0", lines(1, 4) + "01\r\n" + base.substr(lines(1, 5).size()), 7, "P\\",
       false},
      {"LF line ends", std::string("0\n0\n0\n0\n1\n") + base.substr(lines(1, 5).size()), 7, "P\\",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kq::testing::TestHost t;
    RepackConfig config = readText(t, c.text);
    EXPECT_EQ(config.level(1), c.section1);
    EXPECT_EQ(config.sectionPrefix, c.prefix);
    EXPECT_EQ(config.multitasker, c.multitasker);
  }
}

TEST(Configuration, PrefixLosesOnlyItsLineEnd) {
  kq::testing::TestHost t;
  // The value brings its own carriage return in front of the line end that configText adds. The
  // trailing tab and control characters go with the line end, while the blanks at both ends stay
  // part of the prefix.
  RepackConfig c = readText(t, configText("", {{497, "  C:\\MSGS\\ \t\x01\r"}}));
  EXPECT_EQ(c.sectionPrefix, "  C:\\MSGS\\ ");
}

TEST(Configuration, LevelsThatDoNotFitAreNoLimit) {
  kq::testing::TestHost t;
  // 32767 is the highest level that fits and 32768 the first that does not. Sections 2 to 5 read
  // as 0, yet three error lines are expected for these four values.
  RepackConfig c = readText(t, configText("X\\", {{447, "32767"}, {448, "32768"}, {449, "-5"},
                                                   {450, "abc"}, {451, "70000"}}));
  EXPECT_EQ(c.level(1), 32767);
  EXPECT_EQ(c.level(2), 0);
  EXPECT_EQ(c.level(3), 0);
  EXPECT_EQ(c.level(4), 0);
  EXPECT_EQ(c.level(5), 0);
  EXPECT_EQ(t.console.errors.size(), 3u);
}

TEST(Configuration, ShortFiles) {
  {
    kq::testing::TestHost t;
    RepackConfig c = readText(t, lines(1, 446) + "9\r\n" + lines(448, 496) + "P\\\r\n" + lines(498, 900, "3"));
    EXPECT_EQ(c.level(1), 9);
    EXPECT_EQ(c.level(44), 3);
    EXPECT_EQ(c.level(45), 0);
    ASSERT_EQ(t.console.errors.size(), 1u);
    EXPECT_THAT(t.console.errors[0], HasSubstr("ends at line 900"));
  }
  {
    kq::testing::TestHost t;
    t.dir.write("KQ-BBS.CFG", lines(1, 496));
    EXPECT_EQ(kq::testing::runProgram(kq::repack::run, t.host(), {"kqrepack", "KQ-BBS.CFG", "-D"}),
              1);
    ASSERT_EQ(t.console.errors.size(), 1u);
    EXPECT_THAT(t.console.errors[0], HasSubstr("ends at line 496"));
  }
}

TEST_F(Board, MultitaskerSwitchDecidesDetectionAndYields) {
  putSection(1, sectionBytes(numbered(4)));
  // DESQview answers its presence call.
  t.machine.answer = [](uint8_t number, Regs& regs) {
    if (number == 0x21 && regs.ax == 0x2B01) regs.setAl(0);
  };
  configure({{1, 2}}, {{5, "0"}});
  ASSERT_EQ(repack({"-D"}), 0);
  EXPECT_TRUE(t.machine.calls.empty()) << "no interrupt at all with the switch off";

  // The first run has already worked on this section, so the four messages are put back to give
  // the second run the same task.
  putSection(1, sectionBytes(numbered(4)));
  configure({{1, 2}}, {{5, "Y"}});
  ASSERT_EQ(repack({"-D"}), 0);
  std::size_t slices = 0;
  // The comparison adds 1 for each call that gives up the time slice (interrupt 15h, AX 1000h) and
  // 0 for other calls.
  for (const auto& call : t.machine.calls) slices += call.number == 0x15 && call.in.ax == 0x1000;
  // Open, header, reads and writes of two passes over four messages.
  EXPECT_GT(slices, 20u);
}

}  // namespace
}  // namespace kq::repack::testing
