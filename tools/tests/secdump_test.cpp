// secdump over hand-made section files: what it lists, and the damage it
// names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/section.h"
#include "platform/testing/test_host.h"
#include "tools/secdump.h"

namespace kq::tools {
namespace {

using std::string_literals::operator""s;

// Builds section files byte by byte in memory, runs secdump on them inside the test process
// against a test host, and checks the exit code and the console text. Each message is placed by
// the size of the file built so far, so offsets come out right unless a test bends one on purpose.
// Across the tests the exit codes are 0 for a sound file, 1 for wrong usage, 2 for a file that is
// not there and 3 for damage.
std::string le32(int32_t v) {
  std::string s(4, '\0');
  // Lowest byte first, whatever the host's own order: 293 becomes 25 01 00 00 in hex. The unsigned
  // cast keeps the shift well defined for negative values.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

struct Msg {
  int32_t number;
  std::string from, to, subject, body;
  // Messages count as already exported unless a test says otherwise.
  uint16_t attributes = kAttrExported;
  int32_t nextOffsetDelta = 0;  // added to the right next-message offset
};

// A section file: header, then each message's 256 bytes and body.
std::string sectionFile(int32_t highest, int32_t count, const std::vector<Msg>& msgs) {
  std::string out = le32(highest) + le32(count);
  for (const Msg& m : msgs) {
    MessageHeader h;
    h.setNumber(m.number);
    h.setFrom(m.from);
    h.setTo(m.to);
    h.setSubject(m.subject);
    h.setAttributes(m.attributes);
    h.setOrigNet(100);
    h.setOrigNode(1);
    h.setDestNet(100);
    h.setDestNode(5);
    h.setPacketDate("20 May 91  21:04:11");
    // The length field has 16 bits, so a body over 65535 bytes would wrap here.
    h.setBodyLength(static_cast<uint16_t>(m.body.size()));
    // Before the append, out.size() is where this message starts. The first one starts at 8, after
    // the section header; with a 29-byte body its next offset is 8 + 256 + 29 = 293.
    h.setNextOffset(static_cast<int32_t>(out.size() + 256 + m.body.size()) + m.nextOffsetDelta);
    out.append(reinterpret_cast<const char*>(h.bytes.data()), h.bytes.size());
    out += m.body;
  }
  return out;
}

struct Dumped {
  int code;
  std::string out;
};

// Each call gets a host of its own, so no output or file carries over between cases. The extra
// arguments go before the file name, where secdump takes its options.
Dumped dump(const std::string& bytes, std::vector<std::string> extra = {}) {
  kq::testing::TestHost t;
  t.dir.write("SEC02", bytes);
  std::vector<std::string> args = {"secdump"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("SEC02");
  int code = kq::testing::runProgram(secdumpRun, t.host(), args);
  return {code, t.console.out};
}

TEST(Secdump, ListsTheHeaderAndEveryMessageWithItsBodyLines) {
  // The first body covers a leading empty line, a control byte shown as ^A and an empty line in
  // the middle, and its empty addressee is listed as ALL. The second has no final carriage return,
  // which the listing must point out, and lacks the exported attribute, so it shows as
  // new-for-export.
  const std::string file = sectionFile(
      12, 2,
      {{11, "MARY MAJOR", "", "Welcome", "\r\x01MSGID: 100/1 1\rHello,\r\rbye\r"},
       {12, "JOHN DOE", "SAM SYSOP", "Re: Welcome", "no line end", kAttrPrivate}});
  Dumped d = dump(file);
  EXPECT_EQ(d.code, 0) << d.out;
  const std::string expected =
      "SEC02: highest message number 12, message count 2, " + std::to_string(file.size()) +
      " bytes\n"
      "\n#11  at offset 8, body 29 bytes, next at 293\n"
      "  Flags:    received sent (attributes 000C)\n"
      "  From:     MARY MAJOR (100/1)\n"
      "  To:       ALL (empty) (100/5)\n"
      "  Subject:  Welcome\n"
      "  Date:     20 May 91  21:04:11   stored    cost 0\n"
      "  | \n"
      "  | ^AMSGID: 100/1 1\n"
      "  | Hello,\n"
      "  | \n"
      "  | bye\n"
      "\n#12  at offset 293, body 11 bytes, next at 560\n"
      "  Flags:    private new-for-export (attributes 0001)\n"
      "  From:     JOHN DOE (100/1)\n"
      "  To:       SAM SYSOP (100/5)\n"
      "  Subject:  Re: Welcome\n"
      "  Date:     20 May 91  21:04:11   stored    cost 0\n"
      "  | no line end   (no line end)\n";
  EXPECT_EQ(d.out, expected);
}

TEST(Secdump, HeadersOnlyLeavesTheBodiesOut) {
  Dumped d = dump(sectionFile(1, 1, {{1, "A", "B", "S", "secret body\r"}}), {"-h"});
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.out.find("secret body"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("Subject:  S\n"), std::string::npos) << d.out;
}

TEST(Secdump, AnEmptyFileIsASectionWithoutMessages) {
  Dumped d = dump("");
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.out, "SEC02: highest message number 0, message count 0, 0 bytes\n");
}

TEST(Secdump, NamesTheDamageItFinds) {
  // This file has 528 bytes: 8 for the header and 260 for each message, the second starting at
  // 268. Cutting 100 bytes leaves 428 - 268 = 160 of its header and body, and cutting 2 leaves
  // half of its 4-byte body.
  const std::string good = sectionFile(2, 2, {{1, "A", "B", "S", "one\r"}, {2, "A", "B", "T", "two\r"}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  };
  // The s suffix on the first case keeps its zero bytes; a plain literal would end at the first
  // one and give 1 byte instead of 3.
  const Case cases[] = {
      {"short header", "\x01\x00\x00"s, "shorter than its 8-byte section header"},
      {"cut header", good.substr(0, good.size() - 100), "is cut short (160 bytes left)"},
      {"cut body", good.substr(0, good.size() - 2), "the body is cut short: 2 of 4 bytes"},
      {"next offset", sectionFile(2, 2, {{1, "A", "B", "S", "one\r", kAttrExported, 1}, {2, "A", "B", "T", "two\r"}}),
       "next-message offset 269, but the body ends at 268"},
      {"order", sectionFile(5, 2, {{4, "A", "B", "S", "x\r"}, {3, "A", "B", "T", "y\r"}}),
       "message number 3 does not follow 4"},
      {"above highest", sectionFile(1, 2, {{1, "A", "B", "S", "x\r"}, {2, "A", "B", "T", "y\r"}}),
       "message number 2 is above the highest message number 1"},
      {"count", sectionFile(2, 3, {{1, "A", "B", "S", "x\r"}, {2, "A", "B", "T", "y\r"}}),
       "the file holds 2 messages, the section header counts 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dumped d = dump(c.bytes);
    EXPECT_EQ(d.code, 3) << d.out;
    const std::size_t at = d.out.find(c.says);
    ASSERT_NE(at, std::string::npos) << d.out;
    // Searching backwards from the message, the nearest marker must sit right after the nearest
    // line break, so the marker opens the same line that names the damage.
    EXPECT_EQ(d.out.rfind("  !! ", at), d.out.rfind('\n', at) + 1) << "named on a line of its own";
  }
  // The uncut file must pass, which shows that code 3 above comes from the damage and not from the
  // way the files are built.
  EXPECT_EQ(dump(good).code, 0);
}

TEST(Secdump, UsageAndAMissingFile) {
  kq::testing::TestHost t;
  EXPECT_EQ(kq::testing::runProgram(secdumpRun, t.host(), {"secdump"}), 1);
  EXPECT_EQ(kq::testing::runProgram(secdumpRun, t.host(), {"secdump", "-x", "SEC01"}), 1);
  EXPECT_NE(t.console.out.find("usage: secdump"), std::string::npos);
  EXPECT_EQ(kq::testing::runProgram(secdumpRun, t.host(), {"secdump", "NOSUCH"}), 2);
  // Just one error is expected after all three runs on this host: the usage text goes to ordinary
  // output, and only the missing file is reported as an error.
  ASSERT_EQ(t.console.errors.size(), 1u);
  EXPECT_NE(t.console.errors[0].find("NOSUCH"), std::string::npos);
}

}  // namespace
}  // namespace kq::tools
