/*
 * Tests the text helpers: readLine, which takes lines from a file in the manner of fgets,
 * readNumber, which parses a decimal setting, and toUpper. The line cases form a table in which
 * each row gives the bytes of a file, a limit and a mode, and the test calls readLine until it
 * returns false.
 */
#include "common/lines.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/tests/test_files.h"

namespace kq {
namespace {

using testing::fileWith;
using testing::TestHost;

struct LineCase {
  const char* name;
  std::string bytes;
  // One more than the longest piece returned, as with the buffer size of fgets: with 5, ten x and
  // a line feed arrive as "xxxx", "xxxx" and "xx\n".
  std::size_t limit;
  bool textMode;
  std::vector<std::string> lines;  // what successive calls return until false
};

// ctest and failure messages show the case by its name.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ReadLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, ReadsLikeFgets) {
  const LineCase& c = GetParam();
  TestHost t;
  auto file = fileWith(t, "in.txt", c.bytes);
  std::vector<std::string> got;
  std::string line;
  while (readLine(*file, c.limit, line, c.textMode)) got.push_back(line);
  EXPECT_EQ(got, c.lines);
  EXPECT_FALSE(readLine(*file, c.limit, line, c.textMode)) << "stays at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(
        LineCase{"BinaryKeepsCrLf", "AB\r\nCD\r\n", 85, false, {"AB\r\n", "CD\r\n"}},
        LineCase{"TextDropsCrBeforeLf", "AB\r\nCD\r\n", 85, true, {"AB\n", "CD\n"}},
        LineCase{"TextKeepsLoneCr", "A\rB\r\nC", 85, true, {"A\rB\n", "C"}},
        LineCase{"TextCrAtEnd", "A\r", 85, true, {"A\r"}},
        LineCase{"LastLineWithoutEnd", "ONE\nTWO", 85, false, {"ONE\n", "TWO"}},
        LineCase{"LimitSplitsLongLine", std::string(10, 'x') + "\n", 5, false,
                 {"xxxx", "xxxx", "xx\n"}},
        // In text mode CR LF counts as one character against the limit.
        LineCase{"TextCrLfFitsAtLimit", "abc\r\nd", 5, true, {"abc\n", "d"}},
        LineCase{"BinaryCrLfOverLimit", "abc\r\nd", 5, false, {"abc\r", "\n", "d"}},
        LineCase{"EmptyLinesAreLines", "\n\n", 85, false, {"\n", "\n"}},
        LineCase{"NulBytesArrive", std::string("a\0b\n", 4), 85, false, {std::string("a\0b\n", 4)}},
        LineCase{"EmptyFile", "", 85, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag starts out true, so the first call has to clear it. "B" has no line feed after it: that
// call still returns a line, and sets the flag because it ran into the end.
TEST(ReadLine, TellsWhenTheEndWasMet) {
  TestHost t;
  auto file = fileWith(t, "in.txt", "A\nB");
  std::string line;
  bool end = true;
  ASSERT_TRUE(readLine(*file, 85, line, false, &end));
  EXPECT_FALSE(end);
  ASSERT_TRUE(readLine(*file, 85, line, false, &end));
  EXPECT_TRUE(end);
  EXPECT_FALSE(readLine(*file, 85, line, false, &end));
  EXPECT_TRUE(end);
}

// Leading white space is skipped, one sign may follow, and the digits end at the first other
// character; without digits the value is 0. Larger numbers wrap: 4294967297 is 2^32 + 1 and gives
// 1.
TEST(ReadNumber, ReadsDecimalLikeTheBoard) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"65535", 65535},       {"abc", 0},          {"", 0},
      {"  42xyz", 42},        {"\t\r\n 7", 7},     {"-12", -12},
      {"+9", 9},              {"- 5", 0},          {"12 34", 12},
      {"2147483647", 2147483647},
      {"4294967296", 0},      // wraps in 32 bits
      {"4294967297", 1},      {"-2147483648", INT32_MIN},
      {"99999999999999999999", static_cast<int32_t>(1661992959u)},
  };
  for (const Case& c : cases) EXPECT_EQ(readNumber(c.text), c.value) << '"' << c.text << '"';
  // 16-bit settings keep the low 16 bits.
  EXPECT_EQ(static_cast<uint16_t>(readNumber("65536")), 0);
  // 70000 - 65536 = 4464.
  EXPECT_EQ(static_cast<uint16_t>(readNumber("70000")), 4464);
  EXPECT_EQ(static_cast<uint16_t>(readNumber("-1")), 65535);
}

// The signs {, @ and ` sit right next to the letter ranges and catch a bound that is off by one.
// Bytes above 0x7F stay as they are.
TEST(ToUpper, TurnsOnlyAsciiLetters) {
  EXPECT_EQ(toUpper("c:\\bbs\\msgs\\Sec01"), "C:\\BBS\\MSGS\\SEC01");
  EXPECT_EQ(toUpper("\x81\xe4 z{@`a"), "\x81\xe4 Z{@`A");
}

}  // namespace
}  // namespace kq
