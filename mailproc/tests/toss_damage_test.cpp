// Tossing into a section that a dead writer or a broken program left
// damaged: the new messages go after the last whole message, where every
// reader finds them, numbered above every message there, and what was cut
// off is kept in a side file.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "mailproc/tests/toss_board.h"

namespace kq::mail::testing {
namespace {

// A clean section of three messages is built by tossing one packet; the tests then damage a copy
// of its bytes, toss a second packet into it and read the section back. The fixture keeps the
// undamaged bytes, so every round of a loop starts from the same section whatever the round before
// filed. The byte builders write what the section file holds: little-endian numbers and 256-byte
// headers followed by a body. What the toss did is judged by the messages, the highest number, the
// side file and the lines on standard error.
std::string le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// The next offset is the one a complete message would have, however little of it the caller then
// keeps. With a 40-byte body at offset `at` it is at + 256 + 40 = at + 296.
std::string headerBytes(int32_t number, int64_t at, uint16_t bodyLength) {
  MessageHeader h;
  h.setNumber(number);
  h.setSubject("PARTIAL");
  h.setBodyLength(bodyLength);
  h.setNextOffset(static_cast<int32_t>(at + 256 + bodyLength));
  return std::string(reinterpret_cast<const char*>(h.bytes.data()), h.bytes.size());
}

// The stderr lines about the section file.
std::vector<std::string> linesAboutSec01(const std::vector<std::string>& errors) {
  std::vector<std::string> out;
  for (const std::string& e : errors)
    if (e.find("SEC01") != std::string::npos) out.push_back(e);
  return out;
}

std::vector<std::string> subjects(const SectionImage& s) {
  std::vector<std::string> r;
  for (const auto& m : s.messages) r.push_back(m.header.subject());
  return r;
}

class TossDamage : public ::testing::Test {
 protected:
  // FIDONET holding A1 to A3, numbered 1 to 3.
  void SetUp() override {
    b.inbound("00000001.PKT", packet({message("AREA:FIDONET\r1\r", "A1"), message("AREA:FIDONET\r2\r", "A2"),
                                      message("AREA:FIDONET\r3\r", "A3")}));
    ASSERT_EQ(b.unpack(), 0);
    whole = b.sectionBytes(1);
    ASSERT_TRUE(b.section(1).clean);
    // Each test counts the lines about SEC01, so lines from this first toss must not remain.
    b.t.console.errors.clear();
  }
  int tossTwoMore() {
    b.inbound("00000002.PKT", packet({message("AREA:FIDONET\r4\r", "B1"), message("AREA:FIDONET\r5\r", "B2")}));
    return b.unpack();
  }

  Board b;
  std::string whole;
};

TEST_F(TossDamage, APartialLastMessageIsKeptAsideAndTheNewMailFollowsTheLastWholeOne) {
  // The cases cut the message at different depths: 100 of 256 header bytes, a whole header that
  // promises 500 body bytes but has 200, one that promises 65535 and has ten, and two bytes, which
  // do not even fill the four-byte number.
  struct Case {
    const char* what;
    std::function<std::string(int64_t at)> tail;  // what a dead writer left at offset `at`
  } cases[] = {
      {"cut inside a header", [](int64_t at) { return headerBytes(4, at, 40).substr(0, 100); }},
      {"cut inside a body", [](int64_t at) { return headerBytes(4, at, 500) + std::string(200, 'b'); }},
      {"a body length past the end", [](int64_t at) { return headerBytes(4, at, 65535) + "ten bytes!"; }},
      {"a few bytes", [](int64_t) { return std::string("\x04\x00", 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.writeSection(1, whole + c.tail(static_cast<int64_t>(whole.size())));
    // The side file of the round before would otherwise satisfy the existence check below.
    std::filesystem::remove(b.t.dir / "BBS/MSGS/SEC01.D00");
    b.t.console.errors.clear();
    ASSERT_EQ(tossTwoMore(), 0) << b.out();
    const SectionImage s = b.section(1);
    EXPECT_TRUE(s.clean) << s.problem;
    EXPECT_EQ(subjects(s), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2"}));
    // B1 becomes 4 and B2 becomes 5: the number 4 in the cut-off header does not count as used.
    EXPECT_EQ(s.highest, 5);
    ASSERT_TRUE(b.t.dir.exists("BBS/MSGS/SEC01.D00"));
    EXPECT_EQ(b.t.dir.read("BBS/MSGS/SEC01.D00"), c.tail(static_cast<int64_t>(whole.size())));
    const auto lines = linesAboutSec01(b.t.console.errors);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(b.t.console.errors);
    EXPECT_NE(lines[0].find("SEC01.D00"), std::string::npos) << lines[0];
    EXPECT_FALSE(b.inInbound("00000002.PKT"));
  }
}

TEST_F(TossDamage, AHighestNumberThatCannotBeRightIsTakenFromTheMessages) {
  // The messages end at 3, so INT32_MAX is too high and 0, 2 and -5 are too low; in each case B1
  // must get 4.
  for (int32_t highest : {INT32_MAX, 0, 2, -5}) {
    SCOPED_TRACE(highest);
    b.writeSection(1, le32(highest) + whole.substr(4));
    b.t.console.errors.clear();
    ASSERT_EQ(tossTwoMore(), 0) << b.out();
    const SectionImage s = b.section(1);
    EXPECT_TRUE(s.clean) << s.problem;
    ASSERT_EQ(s.messages.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.messages[static_cast<std::size_t>(i)].header.number(), i + 1);
    EXPECT_EQ(s.highest, 5);
    const auto lines = linesAboutSec01(b.t.console.errors);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(b.t.console.errors);
    EXPECT_NE(lines[0].find("numbering goes on from there"), std::string::npos) << lines[0];
  }
}

TEST_F(TossDamage, ASectionWhoseNumbersAreUsedUpTakesNothingAndThePacketStays) {
  // The last message has the highest number there is.
  std::string bytes = whole;
  bytes.replace(8 + 2 * (256 + 3), 4, le32(INT32_MAX));  // message 3: A3's body is "\r3\r"
  // The count at the front now agrees with message 3, so unlike in the test above there is no
  // lower number to go on from.
  bytes.replace(0, 4, le32(INT32_MAX));
  b.writeSection(1, bytes);
  ASSERT_EQ(tossTwoMore(), 2);
  EXPECT_NE(b.out().find("Unable to Open C:\\BBS\\MSGS\\SEC01 - Abort\n"), std::string::npos) << b.out();
  // The refusal must come before anything is written, down to the last byte.
  EXPECT_EQ(b.sectionBytes(1), bytes);
  EXPECT_TRUE(b.inInbound("00000002.PKT"));
  const auto lines = linesAboutSec01(b.t.console.errors);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(b.t.console.errors);
  EXPECT_NE(lines[0].find("the highest number there is"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace kq::mail::testing
