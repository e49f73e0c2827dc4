// The sample board tossed by the real kqmail with the real archivers behind
// the wrappers, as the demo does it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/section.h"
#include "mailproc/packet_build.h"
#include "tools/tests/arc_members.h"
#include "tools/tests/tool_run.h"

namespace kq::tools::testing {
namespace {

// Runs the built kqmail on a fresh copy of the sample board for each test, then judges the result
// from outside: its output, the files left in the inbound and outbound directories, and the
// section files as the separate secdump program reads them. Tests first add or change bundles or
// messages in the copy, then run kqmail with -U -D to unpack and toss, or -P to pack. A toss has
// to come first where a test appends to a section file, because it works on what that toss stored.
const std::string kKqmail = std::string(KQ_BINARY_DIR) + "/mailproc/kqmail";
const std::string kSecdump = std::string(KQ_BINARY_DIR) + "/tools/secdump";

class SampleToss : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_COMMAND("unzip");
    // The trailing "/." copies the contents of the board directory, hidden files included, rather
    // than the directory itself. The program goes in beside them because kqmail() starts it as
    // ./kqmail.
    ASSERT_EQ(runIn(board.path(), "cp -R " + shellQuote(std::string(KQ_SOURCE_DIR) + "/examples/board/.") +
                                      " . && cp " + shellQuote(kKqmail) + " kqmail")
                  .status,
              0);
  }
  // Puts the wrappers ahead of the inherited PATH, so their names win while the real archivers are
  // still found further along. Drive C: is mapped to the scratch board, and input from /dev/null
  // means a prompt reads end of file instead of waiting for a key.
  Ran kqmail(const std::string& options) {
    return runIn(board.path(), "KQ_DRIVE_C=" + shellQuote(board.path()) + " PATH=" +
                                   shellQuote(KQ_WRAPPERS_DIR) + ":\"$PATH\" ./kqmail " + options +
                                   " </dev/null");
  }
  // The section's message count as secdump reports it, after checking that
  // the file walks cleanly.
  long messages(const std::string& section) {
    // With -h the bodies stay out of the output, so message text cannot be mistaken for the count
    // line.
    Ran r = runIn(board.path(), shellQuote(kSecdump) + " -h MSGS/" + section);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string key = "message count ";
    const std::size_t at = r.output.find(key);
    // std::stol stops at the comma after the number; -1 matches no expected count, so a missing
    // line fails the caller's comparison.
    return at == std::string::npos ? -1 : std::stol(r.output.substr(at + key.size()));
  }
  bool exists(const std::string& relative) {
    return runIn(board.path(), "test -e " + shellQuote(relative)).status == 0;
  }
  Scratch board;
};

TEST_F(SampleToss, FilesEveryMessageIntoItsSectionAndDeletesTheBundle) {
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Total Messages Processed:  5\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("AREA: MYSTERY_ECHO NOT FOUND.\n"), std::string::npos) << r.output;
  EXPECT_EQ(messages("SEC01"), 2);  // the net mail and the unknown area
  EXPECT_EQ(messages("SEC02"), 2);  // FIDONEWS
  EXPECT_EQ(messages("SEC03"), 1);  // KQ_SUPPORT
  EXPECT_FALSE(exists("MSGS/SEC04"));
  EXPECT_EQ(runIn(board.path(), "ls -A MAIL/IN").output, "");
}

TEST_F(SampleToss, TwoBundlesHoldingTheSamePacketNameLoseNothing) {
  // The copy holds packets of the same names, so an unpack that replaced files would lose
  // messages; all counts must double, 5 to 10 in total.
  ASSERT_EQ(runIn(board.path(), "cp MAIL/IN/00000004.MO0 MAIL/IN/00000004.MO1").status, 0);
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Total Messages Processed:  10\n"), std::string::npos) << r.output;
  EXPECT_EQ(messages("SEC01"), 4);
  EXPECT_EQ(messages("SEC02"), 4);
  EXPECT_EQ(messages("SEC03"), 2);
  EXPECT_EQ(runIn(board.path(), "ls -A MAIL/IN").output, "");
}

TEST_F(SampleToss, ADamagedBundleStaysWhileTheGoodOneIsTossed) {
  // Cutting the copy to 300 bytes takes away the end of the archive, so it cannot be unpacked
  // whole.
  ASSERT_EQ(runIn(board.path(), "head -c 300 MAIL/IN/00000004.MO0 > MAIL/IN/00000004.TU0").status, 0);
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Total Messages Processed:  5\n"), std::string::npos) << r.output;
  // The run still ends with status 0, and -D removes just the bundle that was tossed.
  EXPECT_EQ(runIn(board.path(), "ls -A MAIL/IN").output, "00000004.TU0\n");
  EXPECT_EQ(messages("SEC02"), 2);
}

// An ARC bundle as a DOS hub made it with arc, which squeezes packets whose
// text is letters in no order: every packet comes out whole and is tossed.
TEST_F(SampleToss, AnArcBundleOfSqueezedPacketsIsTossedWhole) {
  KQ_REQUIRE_COMMAND("arc");
  KQ_REQUIRE_COMMAND("nomarch");
  runIn(board.path(), "mkdir arcsrc");
  for (int i = 0; i < 8; ++i) {
    mail::PackedMessage m;
    m.origNet = 100, m.origNode = 1, m.destNet = 100, m.destNode = 5;
    m.to = "SYSOP", m.from = "HUB", m.subject = "squeezed";
    const std::string letters = squeezable(1000 + static_cast<std::size_t>(i));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < letters.size(); at += 70) lines.push_back(letters.substr(at, 70));
    m.text = mail::echoText("FIDONEWS", lines);
    writeFile(board / ("arcsrc/0000000" + std::to_string(i) + ".PKT"),
              mail::buildPacket(mail::samplePacketHeader(100, 1, 100, 5), {m}));
  }
  ASSERT_EQ(runIn(board / "arcsrc", "arc a ../MAIL/IN/00000004.TU1 *.PKT >/dev/null").status, 0);
  // Makes sure that arc really chose squeezing for this text; otherwise the test would pass
  // without trying that method.
  ASSERT_NE(runIn(board.path(), "arc v MAIL/IN/00000004.TU1").output.find("Squeezed"), std::string::npos);
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  // The sample bundle is still in the inbound directory, so its 5 messages are added to these 8.
  EXPECT_NE(r.output.find("Total Messages Processed:  13\n"), std::string::npos) << r.output;
  EXPECT_EQ(messages("SEC02"), 2 + 8);
  EXPECT_EQ(runIn(board.path(), "ls -A MAIL/IN").output, "");
}

// A reply entered on the board goes out through the pack wrapper: kqmail -P
// bundles it with KQZIP, and the unpack wrapper gives the packet back.
TEST_F(SampleToss, AReplyEnteredOnTheBoardIsPackedIntoAZipBundle) {
  KQ_REQUIRE_COMMAND("zip");
  ASSERT_EQ(kqmail("-U -D").status, 0);
  // The board stores a local message in FIDONEWS with the export mark clear.
  std::string file = readFile(board / "MSGS/SEC02");
  ASSERT_GE(file.size(), 8u);
  int32_t highest, count;
  std::memcpy(&highest, file.data(), 4);
  std::memcpy(&count, file.data() + 4, 4);
  const std::string body = "Thanks Mary, see you on Saturday.\r";
  MessageHeader h;
  h.setNumber(highest + 1);
  h.setFrom("SAM SYSOP");
  h.setTo("MARY MAJOR");
  h.setSubject("Re: Reminder");
  h.setBodyLength(static_cast<uint16_t>(body.size()));
  // Offsets count from the start of the file, so this must be worked out before the append: old
  // size, 256 header bytes and the 34 bytes of this body.
  h.setNextOffset(static_cast<int32_t>(file.size() + 256 + body.size()));
  file.append(reinterpret_cast<const char*>(h.bytes.data()), h.bytes.size());
  file += body;
  // Both header fields have to follow the new message, or the section would hold a number above
  // its highest and one message more than it counts.
  ++highest;
  ++count;
  std::memcpy(file.data(), &highest, 4);
  std::memcpy(file.data() + 4, &count, 4);
  writeFile(board / "MSGS/SEC02", file);

  Ran r = kqmail("-P");
  ASSERT_EQ(r.status, 0) << r.output;
  Ran bundles = runIn(board / "MAIL/OUT", "ls 00000004.*");
  ASSERT_EQ(bundles.status, 0) << bundles.output;
  // Only the first name listed is used, as the suffix of the bundle is not fixed here.
  const std::string bundle = bundles.output.substr(0, bundles.output.find('\n'));
  runIn(board.path(), "mkdir back");
  r = runIn(board / "back", shellQuote(std::string(KQ_WRAPPERS_DIR) + "/kqunpack") + " AUTO ../MAIL/OUT/" + bundle + " && cat ./*");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("AREA:FIDONEWS\r"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Thanks Mary, see you on Saturday.\r"), std::string::npos) << r.output;
  EXPECT_EQ(runIn(board / "MAIL/OUT", "ls *.pkt *.PKT 2>/dev/null").output, "") << "working packets are gone";
}

}  // namespace
}  // namespace kq::tools::testing
