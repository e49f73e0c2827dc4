// KQUSRINF: a KQINFOxx.INF in, USERINFO.TXT out.
#include "doorinfo/kqusrinf.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/fault_fs.h"
#include "platform/testing/test_host.h"

namespace kq::usrinf {
namespace {

using kq::testing::TestHost;

// An info file whose lines are `lines` (numbered from 1), the others
// holding words that no output line takes, each ended by `end`.
std::string infoFile(const std::map<int, std::string>& lines, const std::string& end = "\r\n",
                     int count = 15) {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    auto it = lines.find(n);
    out += (it != lines.end() ? it->second : "unused " + std::to_string(n)) + end;
  }
  return out;
}

// A caller on line 4 "1,2" (node 2 of a remote session), with 45 minutes.
std::map<int, std::string> caller() {
  return {{4, "1,22"}, {5, "2400"}, {7, "JOHN"}, {8, "DOE"}, {12, "45"}};
}

// Runs one conversion in a directory of its own and returns the bytes of the output. It also
// checks what a successful run must keep: a silent console and an unchanged input. `code` may be
// left null by tests that compare just the text.
std::string convert(const std::string& input, int* code = nullptr) {
  TestHost t;
  t.dir.write("KQINFO02.INF", input);
  const int status = kq::testing::runProgram(run, t.host(), {"kqusrinf", "KQINFO02.INF", "USERINFO.TXT"});
  if (code) *code = status;
  EXPECT_EQ(t.console.out, "");
  // errors[0] is evaluated only when the check fails, that is, when there is a first error to
  // show.
  EXPECT_TRUE(t.console.errors.empty()) << t.console.errors[0];
  EXPECT_EQ(t.dir.read("KQINFO02.INF"), input);
  return t.dir.read("USERINFO.TXT");
}

// Takes the map by value, so the argument stays as it was and calls can be nested to change two
// lines. A line already in the map is replaced.
std::map<int, std::string> with(std::map<int, std::string> lines, int n, std::string text) {
  lines[n] = std::move(text);
  return lines;
}

TEST(Kqusrinf, WritesTheFiveLinesForTheDoor) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const std::string a79(79, 'A'), b79(79, 'B');
  const Case cases[] = {
      {"a remote caller on node 2", infoFile(caller()), "JOHN DOE\r\n2400\r\n8\r\n2700\r\n2\r\n"},
      {"a local session", infoFile(with(caller(), 4, "1,20")), "JOHN DOE\r\n2400\r\n8\r\n2700\r\nLOCAL\r\n"},
      {"LF line ends alone", infoFile(caller(), "\n"), "JOHN DOE\r\n2400\r\n8\r\n2700\r\n2\r\n"},
      {"names of 79 characters", infoFile(with(with(caller(), 7, a79), 8, b79)),
       a79 + " " + b79 + "\r\n2400\r\n8\r\n2700\r\n2\r\n"},
      {"a longer line keeps 79 and drops the rest", infoFile(with(caller(), 7, std::string(1000, 'L'))),
       std::string(79, 'L') + " DOE\r\n2400\r\n8\r\n2700\r\n2\r\n"},
      {"line 4 shorter than four: no fifth line", infoFile(with(caller(), 4, "1,2")),
       "JOHN DOE\r\n2400\r\n8\r\n2700\r\n"},
      {"the fourth character as it is", infoFile(with(caller(), 4, "ab c")), "JOHN DOE\r\n2400\r\n8\r\n2700\r\nc\r\n"},
      {"lines after the 15th are not read", infoFile(caller(), "\r\n", 40), "JOHN DOE\r\n2400\r\n8\r\n2700\r\n2\r\n"},
      {"only 8 lines: numbers of the missing ones are 0", infoFile(caller(), "\r\n", 8),
       "JOHN DOE\r\n2400\r\n8\r\n0\r\n2\r\n"},
      {"an empty file", "", " \r\n0\r\n8\r\n0\r\n"},
      {"no line end at the end", "1\r\n2\r\n3\r\n1,20\r\n300\r\n6\r\nANN\r\nLEE", "ANN LEE\r\n300\r\n8\r\n0\r\nLOCAL\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value the program does not return, so a status that was never stored cannot pass
    // for success.
    int code = -1;
    EXPECT_EQ(convert(c.input, &code), c.output);
    EXPECT_EQ(code, 0);
  }
}

// Numbers: blanks, a sign, digits up to the first other character, 32 bits.
TEST(Kqusrinf, ReadsNumbersAsTheBoardDoes) {
  struct Case {
    std::string line5, line12;
    std::string out2, out4;
  };
  // In "- 5" the blank after the sign ends the number before any digit, which gives 0. 4294967297
  // is 2^32 + 1 and wraps to 1. 35791395 * 60 = 2147483700 is past the largest 32-bit value and
  // wraps to -2147483596, while -35791394 * 60 = -2147483640 still fits.
  const Case cases[] = {
      {"  2400 baud", " 45 minutes", "2400", "2700"},
      {"-12", "+3", "-12", "180"},
      {"none", "", "0", "0"},
      {"\t19200", "- 5", "19200", "0"},
      {"4294967297", "35791395", "1", "-2147483596"},  // past 32 bits: they wrap
      {"99999999999999999999", "-35791394", "1661992959", "-2147483640"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line5 + " / " + c.line12);
    const std::string out = convert(infoFile(with(with(caller(), 5, c.line5), 12, c.line12)));
    EXPECT_EQ(out, "JOHN DOE\r\n" + c.out2 + "\r\n8\r\n" + c.out4 + "\r\n2\r\n");
  }
}

// Bytes that are no text: a line ends at a NUL, and only the characters
// below 15 are taken off its end.
TEST(Kqusrinf, BinaryInput) {
  struct Case {
    const char* name;
    std::string line7;
    std::string name1;
  };
  // The length 5 is given because a plain literal would stop at its NUL. For the second case the
  // bytes 10, 13, 13, 14 and 1 are taken off the end in turn until the N; in the third, 15 stops
  // this at once. A lone CR stays inside because only LF ends a line.
  const Case cases[] = {
      {"a NUL ends the text", std::string("JO\0HN", 5), "JO"},
      {"control characters below 15 go from the end", "JOHN\x01\x0e\x0d", "JOHN"},
      {"15 and above stay", "JOHN\x0f", "JOHN\x0f"},
      {"bytes above 127 stay", "JOS\xe9", "JOS\xe9"},
      {"a lone CR inside the line stays", "JO\rHN", "JO\rHN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = convert(infoFile(with(caller(), 7, c.line7)));
    // Cuts the first name out in front of the fixed second one. If that is not found, the whole
    // output is compared and the check fails.
    EXPECT_EQ(out.substr(0, out.find(" DOE\r\n")), c.name1);
  }
  // Random bytes of every value: some file, and no crash.
  std::string noise;
  // The bytes come from a formula, so a failure repeats on the next run.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 37 + i / 7) & 0xFF);
  int code = -1;
  const std::string out = convert(noise, &code);
  EXPECT_EQ(code, 0);
  // The third output line is the constant 8, so it must be there whatever the noise yields for the
  // other lines.
  EXPECT_NE(out.find("\r\n8\r\n"), std::string::npos);
}

TEST(Kqusrinf, UsageWithFewerThanTwoNamesDeletesNothing) {
  TestHost t;
  t.dir.write("USERINFO.TXT", "earlier");
  // One name is too few, and the usage check comes before the deletion, so the file named here
  // survives.
  EXPECT_EQ(kq::testing::runProgram(run, t.host(), {"kqusrinf", "USERINFO.TXT"}), 1);
  EXPECT_EQ(t.console.out,
            "KQUSRINF takes as input an KQINFOxx.INF file, reads it and outputs\n"
            "a USERINFO.TXT file, the form of caller details read by a family of\n"
            "door programs.  The specific program KQUSRINF was written to allow use of\n"
            "those doors on KQ-BBS.  The program requires two inputs:  the first is\n"
            "the name of the specific KQINFOxx.INF file to be converted, and the\n"
            "second is the name of the file to be output.  Example:\n"
            "\n"
            "     KQUSRINF KQINFO02.INF USERINFO.TXT\n");
  EXPECT_EQ(t.dir.read("USERINFO.TXT"), "earlier");
}

// The output goes first, so that a door never reads an earlier caller's file.
TEST(Kqusrinf, AMissingInputLeavesNoOutput) {
  TestHost t;
  t.dir.write("USERINFO.TXT", "the earlier caller");
  EXPECT_EQ(kq::testing::runProgram(run, t.host(), {"kqusrinf", "KQINFO02.INF", "USERINFO.TXT"}), 1);
  EXPECT_EQ(t.console.out, "");
  // An ASSERT, because the next line reads errors[0] and must not run on an empty list.
  ASSERT_EQ(t.console.errors.size(), 1u);
  EXPECT_NE(t.console.errors[0].find("KQINFO02.INF"), std::string::npos);
  EXPECT_FALSE(t.dir.exists("USERINFO.TXT"));
}

TEST(Kqusrinf, RefusesTheSameFileUnderTwoNames) {
  struct Case {
    const char* name;
    const char* output;
    bool hardLink, symLink;
  };
  // The first two cases differ at most in letter case and slashes. The links have a different
  // name, so comparing the names as text would not find them.
  const Case cases[] = {
      {"the same name", "C:\\KQINFO02.INF", false, false},
      {"another spelling", "c:/kqinfo02.inf", false, false},
      {"a hard link", "C:\\USERINFO.TXT", true, false},
      {"a symbolic link", "C:\\USERINFO.TXT", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a link made for one is not in the way of the next.
    TestHost t;
    t.env.set("KQ_DRIVE_C", t.dir.path());
    const std::string input = infoFile(caller());
    t.dir.write("KQINFO02.INF", input);
    // The input is already written here, as a hard link needs an existing file.
    if (c.hardLink) std::filesystem::create_hard_link(t.dir / "KQINFO02.INF", t.dir / "USERINFO.TXT");
    if (c.symLink) std::filesystem::create_symlink(t.dir / "KQINFO02.INF", t.dir / "USERINFO.TXT");
    EXPECT_EQ(kq::testing::runProgram(run, t.host(), {"kqusrinf", "C:\\KQINFO02.INF", c.output}), 1);
    EXPECT_EQ(t.console.out, "");
    ASSERT_EQ(t.console.errors.size(), 1u);
    EXPECT_NE(t.console.errors[0].find("the same file"), std::string::npos);
    EXPECT_EQ(t.dir.read("KQINFO02.INF"), input);
  }
}

// A full disk or an input that cannot be read: one line on stderr, exit
// code 1, and no output file (a part of one would mislead the door).
TEST(Kqusrinf, AFailedWriteOrReadLeavesNoOutput) {
  struct Case {
    const char* name;
    std::optional<int64_t> room;
    int64_t badReadFrom;  // -1: none
    const char* cause;
  };
  const Case cases[] = {
      {"no room at all", 0, -1, "No space left"},
      {"room for the first line", 10, -1, "No space left"},
      {"room for all but the last byte", 27, -1, "No space left"},
      {"the input cannot be read", std::nullopt, 20, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    t.dir.write("KQINFO02.INF", infoFile(caller()));
    t.dir.write("USERINFO.TXT", "the earlier caller");
    // Both files are put in place before the faults are set up, so their own writing cannot fail.
    kq::testing::FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    fs.setRoom(c.room);
    if (c.badReadFrom >= 0) fs.failReads("KQINFO02.INF", c.badReadFrom);
    Host host = t.hostWith(fs);
    EXPECT_EQ(kq::testing::runProgram(run, host, {"kqusrinf", "KQINFO02.INF", "USERINFO.TXT"}), 1);
    EXPECT_EQ(t.console.out, "");
    ASSERT_EQ(t.console.errors.size(), 1u);
    EXPECT_NE(t.console.errors[0].find(c.cause), std::string::npos) << t.console.errors[0];
    // Two paths lead here: after a failed read the output was deleted and not created again, and
    // after a failed write the part already made is removed.
    EXPECT_FALSE(t.dir.exists("USERINFO.TXT"));
  }
}

}  // namespace
}  // namespace kq::usrinf
