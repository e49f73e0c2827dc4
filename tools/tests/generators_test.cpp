// The generated boards and packets: the layout the readers expect, and the
// committed sample board still being what the generators make.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "platform/testing/test_host.h"
#include "tools/board_config.h"
#include "tools/mail_load.h"
#include "mailproc/packet_build.h"
#include "tools/sample_board.h"
#include "tools/tests/tool_run.h"
#include "tools/user_file.h"

namespace kq::tools {
namespace {

using std::string_literals::operator""s;

// Compares a whole packet with bytes spelled out by hand, so that an error in the builder's own
// helpers cannot hide in the expected value.
TEST(PacketBuilder, WritesHeaderMessagesAndTheClosingWordByteForByte) {
  mail::PacketHeader h;
  h.origNode = 1;
  h.destNode = 5;
  h.year = 1991;
  // Months count from 0 in a type 2 header, so 4 is May, as in the message's date.
  h.month = 4;
  h.day = 21;
  h.origNet = 100;
  // Two different bytes, so a swapped byte order shows: the packet must hold 34 12.
  h.destNet = 0x1234;
  mail::PackedMessage m;
  m.origNode = 1;
  m.destNode = 5;
  m.origNet = 100;
  m.destNet = 100;
  m.attributes = 0x0181;
  m.cost = 7;
  m.date = "21 May 91  14:03:07";
  m.to = "All";
  m.from = "Bob";
  m.subject = "Hi";
  m.text = "AREA:TEST\rline\r";
  const std::string got = mail::buildPacket(h, {m});

  // The s suffix keeps the zero bytes, at which a plain literal would end. The pieces add up to
  // the header's size: 10 + 10 + 4 + 34 = 58, and 1991 is 0x07C7, stored as C7 07.
  std::string want = "\x01\x00\x05\x00\xc7\x07\x04\x00\x15\x00"s  // nodes, year, month, day
                     "\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00"s  // time, baud, type 2
                     "\x64\x00\x34\x12"s +                        // nets
                     std::string(34, '\0');                       // product .. fill
  // The type word 2, then nodes 1 and 5, nets 100 and 100, attributes 0x0181 and cost 7, low byte
  // first.
  want += "\x02\x00\x01\x00\x05\x00\x64\x00\x64\x00\x81\x01\x07\x00"s;
  want += "21 May 91  14:03:07\0All\0Bob\0Hi\0AREA:TEST\rline\r\0"s;
  want += "\0\0"s;
  EXPECT_EQ(got, want);
}

TEST(LoadGenerator, SpreadsRealisticMessagesOverTheAreas) {
  LoadSpec spec;
  spec.messages = 400;
  spec.areas = 20;
  spec.netmailEvery = 50;
  LoadGenerator gen(spec);
  std::set<std::string> areas;
  int netmail = 0;
  for (long i = 0; i < spec.messages; ++i) {
    mail::PackedMessage m = gen.next();
    SCOPED_TRACE(i);
    EXPECT_GE(m.text.size(), 1000u);
    EXPECT_LE(m.text.size(), 2200u);
    // A NUL inside the text would end the message early for a reader.
    EXPECT_EQ(m.text.find('\0'), std::string::npos);
    EXPECT_NE(m.text.find("\x01MSGID: 100/1 "), std::string::npos);
    EXPECT_NE(m.text.find(" * Origin: "), std::string::npos);
    // The date field has room for 19 characters and its NUL.
    EXPECT_LE(m.date.size(), 19u);
    if (m.text.rfind("AREA:", 0) == 0) {
      // Takes what stands between "AREA:" and the first CR: "AREA:AREA01\r" gives AREA01.
      areas.insert(m.text.substr(5, m.text.find('\r') - 5));
      EXPECT_NE(m.text.find("\rSEEN-BY: "), std::string::npos);
    } else {
      ++netmail;
      EXPECT_EQ(m.attributes & 1, 1) << "net mail is private";
    }
  }
  // One message in 50 is net mail, so 400 messages hold 8, and the other 392 must reach all 20
  // areas.
  EXPECT_EQ(netmail, 8);
  EXPECT_EQ(areas.size(), 20u);
  EXPECT_TRUE(areas.count("AREA01") && areas.count("AREA20"));
}

TEST(LoadGenerator, TheSameSeedGivesTheSameMailAndAnotherSeedOther) {
  // Each call makes a new generator, so equal output can come only from the seed and not from
  // state left by an earlier call.
  auto first = [](uint32_t seed) {
    LoadSpec spec;
    spec.seed = seed;
    LoadGenerator gen(spec);
    std::string out;
    for (int i = 0; i < 5; ++i) mail::appendPackedMessage(out, gen.next());
    return out;
  };
  EXPECT_EQ(first(7), first(7));
  EXPECT_NE(first(7), first(8));
}

// Every line of the generated configuration where the suite's readers take
// it from: loaded by KQMAIL's loader, read by LISTGEN's and KQREPACK's
// readers.
TEST(BoardConfig, TheReadersFindEverySettingOnItsLine) {
  BoardSpec spec = sampleBoard();
  spec.sections.resize(70);  // sections in every block of the line map, 71-80 unused
  // The first four sections stay as the sample board has them. The others get values made from
  // their index, so a line read from the wrong place shows up: index 4 is "ECHO5 Area", fed by
  // 204/4 with code HT and purge level 4.
  for (std::size_t i = 4; i < spec.sections.size(); ++i) {
    spec.sections[i] = BoardSection{"ECHO" + std::to_string(i + 1) + " Area", 'E',
                                    static_cast<uint16_t>(200 + i), static_cast<uint16_t>(i),
                                    i % 2 ? "CK" : "HT", static_cast<int>(i)};
  }
  const std::string text = boardConfigText(spec);
  kq::testing::TestHost t;
  t.dir.write("KQ-BBS.CFG", text);

  Settings s = loadConfig(t.host(), "KQ-BBS.CFG");
  EXPECT_EQ(s.ownNet, 100);
  EXPECT_EQ(s.ownNode, 5);
  EXPECT_EQ(s.destNet, 100);
  EXPECT_EQ(s.destNode, 1);
  EXPECT_EQ(s.baud, 9600);
  EXPECT_EQ(s.multitasker, 0);
  EXPECT_EQ(s.sectionPrefix, "C:\\MSGS\\");
  EXPECT_EQ(s.listingPath, "C:\\FILES\\");
  for (int k = 1; k <= 80; ++k) {
    SCOPED_TRACE(k);
    const SectionEntry& e = s.sections[k - 1];
    if (static_cast<std::size_t>(k) <= spec.sections.size()) {
      const BoardSection& b = spec.sections[k - 1];
      EXPECT_EQ(e.name, b.name);
      EXPECT_EQ(e.kind, b.kind);
      EXPECT_EQ(e.feedNet, b.feedNet);
      EXPECT_EQ(e.feedNode, b.feedNode);
      EXPECT_EQ(e.sendCode, b.sendCode);
    } else {
      // Sections 71 to 80 were not in the specification, yet the file must still name them, as
      // NONE, to keep later lines in place.
      EXPECT_EQ(e.name, "NONE");
    }
  }

  std::vector<std::string> listgen = loadValueLines(t.host(), "KQ-BBS.CFG", 565, 3);
  ASSERT_EQ(listgen.size(), 565u);
  // Indexes are written as line number minus one, so they can be compared with the configuration's
  // line map.
  EXPECT_EQ(listgen[52 - 1], "C:\\");
  EXPECT_EQ(listgen[53 - 1], "C:\\USERS.BBS");
  EXPECT_EQ(listgen[60 - 1], "C:\\FILES\\NEWFILES\\");
  EXPECT_EQ(listgen[61 - 1], "NONE");
  EXPECT_EQ(listgen[500 - 1], "C:\\FILES\\");

  // KQREPACK counts physical lines and takes line 497 as it stands; the
  // purge levels are on 447-485 and 897-936.
  OpenResult f = t.host().fs.open("KQ-BBS.CFG", OpenMode{});
  ASSERT_TRUE(f);
  PhysicalLineReader physical(*f.file);
  std::vector<std::string> lines;
  std::string line;
  while (physical.next(line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 976u);
  auto value = [&lines](int n) {
    // Drops the line end, whether CR, LF or both, so the values compare as plain text.
    std::string v = lines[static_cast<std::size_t>(n - 1)];
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
    return v;
  };
  EXPECT_EQ(value(497), "C:\\MSGS\\");
  EXPECT_EQ(value(447).substr(0, 4), "200 ");  // section 1's purge level
  // Section 41 has index 40 and so purge level 40. The blank in the comparison keeps 400 from
  // passing as 40.
  EXPECT_EQ(value(897).substr(0, 3), "40 ");   // section 41's purge level
  for (const std::string& l : lines) EXPECT_LE(l.size(), 80u) << l;
}

// Each case has one thing too large and must throw instead of writing a shortened or shifted file.
TEST(BoardConfig, RefusesWhatTheReadersWouldCutOrShift) {
  BoardSpec spec;
  spec.sections = {BoardSection{std::string(30, 'A'), 'E', 0, 0, "NN", 0}};
  EXPECT_THROW(boardConfigText(spec), std::length_error);
  // With the sections gone, only the prefix can cause the next throw; the fresh BoardSpec further
  // down clears the prefix in the same way.
  spec.sections.clear();
  spec.sectionPrefix = std::string(37, 'P');
  EXPECT_THROW(boardConfigText(spec), std::length_error);
  spec = BoardSpec{};
  spec.sections.resize(81);
  EXPECT_THROW(boardConfigText(spec), std::length_error);
}

// The committed sample board is what tools/make-sample-board.sh makes.
TEST(SampleBoard, TheCommittedFilesMatchTheGenerators) {
  const std::string board = std::string(KQ_SOURCE_DIR) + "/examples/board";
  EXPECT_EQ(testing::readFile(board + "/KQ-BBS.CFG"), boardConfigText(sampleBoard()))
      << "run bash tools/make-sample-board.sh and commit the result";
  EXPECT_EQ(testing::readFile(board + "/USERS.OLD"), sampleOldUsers())
      << "run bash tools/make-sample-board.sh and commit the result";
  // The comparisons above need no outside program, so they run before the first command is asked
  // for.
  KQ_REQUIRE_COMMAND("unzip");
  testing::Ran r = testing::runIn(board, "unzip -l MAIL/IN/00000004.MO0");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("20231542.PKT"), std::string::npos) << r.output;
  // With -p unzip prints only the packet's bytes, so the output can be compared as it stands.
  r = testing::runIn(board, "unzip -p MAIL/IN/00000004.MO0 20231542.PKT");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, samplePacket()) << "run bash tools/make-sample-board.sh and commit the result";

  // The upload: UTILS.ARC holding TOOLS.LZH holding the text, and its record.
  const std::string archive = testing::readFile(board + "/UPLOADS/UTILS.ARC");
  // The size comes from the committed archive, so the record must be made again whenever UTILS.ARC
  // changes length.
  EXPECT_EQ(testing::readFile(board + "/UPLOADS.DSC"), sampleUploadRecords(static_cast<uint32_t>(archive.size())))
      << "run bash tools/make-sample-board.sh and commit the result";
  KQ_REQUIRE_COMMAND("arc");
  KQ_REQUIRE_COMMAND("lhasa");
  testing::Scratch dir;
  // Unpacks in a scratch directory, which leaves the committed board alone. The inner archive goes
  // into its own empty lzh directory, so ls shows an unexpected second file and cat adds its
  // contents.
  r = testing::runIn(dir.path(), "arc x " + testing::shellQuote(board + "/UPLOADS/UTILS.ARC") +
                                     " >/dev/null && mkdir lzh && cd lzh && lhasa xq ../TOOLS.LZH && ls && cat ./*");
  ASSERT_EQ(r.status, 0) << r.output;
  // lhasa hands MS-DOS names back in lower case.
  EXPECT_EQ(r.output, "tools.txt\n" + sampleUploadText()) << "run bash tools/make-sample-board.sh and commit the result";
}

}  // namespace
}  // namespace kq::tools
