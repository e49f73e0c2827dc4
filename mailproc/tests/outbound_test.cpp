// The outbound area: bundle names, flow file choice and lines, the listing
// check, the compression command and the node's busy flag.
#include <gtest/gtest.h>

#include "mailproc/flowfile.h"
#include "mailproc/outbound.h"
#include "mailproc/pack_journal.h"
#include "mailproc/tests/pack_fixture.h"
#include "platform/exit.h"

namespace kq::mail::packtest {
namespace {

class OutboundTest : public PackBoard {
 protected:
  // A working packet with one message, open, as the scanner hands it over.
  WorkingPacket packetWithMessage(const std::string& name = "21140307.PKT") {
    // A header of 58 zero bytes, then one message: the type word 2 with its low byte first, 12
    // zero bytes, four zero-ended strings and the zero-ended text. That makes 58 + 14 + 8 + 6 = 86
    // bytes. The two zero bytes that close a packet are left off, as the packet is still being
    // written.
    std::string bytes(58, '\0');
    // The length is given because a plain literal would end at its zero byte.
    bytes += std::string("\x02\x00", 2) + std::string(12, '\0') + "d" + '\0' + "t" + '\0' + "f" +
             '\0' + "s" + '\0' + "text\r" + '\0';
    th.dir.write("OUT/" + name, bytes);
    WorkingPacket p;
    p.path = "C:\\OUT\\" + name;
    OpenResult r = th.host().fs.open(p.path, {Access::ReadWrite, Share::DenyNone,
                                              Disposition::OpenExisting});
    p.end = static_cast<int64_t>(bytes.size());
    // The packet takes over the open file, so the handle lives on after the open result is gone.
    p.file = std::move(r.file);
    return p;
  }
};

TEST_F(OutboundTest, AddressDifferenceWrapsToSixteenBits) {
  // The name is own address minus the other one, net and node apart, each in 16 bits. From 100/1
  // to 100/5 the node part is 1 - 5 = -4, or fffc. From 0/0 to 65535/65535 both parts wrap to
  // 0001.
  struct Case {
    uint16_t ownNet, ownNode, net, node;
    const char* name;
  } cases[] = {
      {100, 5, 100, 1, "00000004"}, {100, 1, 100, 5, "0000fffc"}, {100, 5, 101, 5, "ffff0000"},
      {100, 5, 100, 5, "00000000"}, {0, 0, 65535, 65535, "00010001"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.ownNet = c.ownNet;
    s.ownNode = c.ownNode;
    EXPECT_EQ(addressDifference(s, {c.net, c.node}), c.name);
  }
  EXPECT_EQ(hexName(123, 45), "007b002d");
  EXPECT_EQ(hexName(65535, 0), "ffff0000");
}

TEST_F(OutboundTest, WeekdayLetters) {
  const char* names[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(weekdayLetters(d), names[d]);
}

TEST_F(OutboundTest, BundleDigitFollowsTheHighestOfTheDay) {
  // Digits run from 0 to 9 and then a to z, and case does not matter: with Mo9 and MoC present the
  // highest is c, so d comes next. Gaps are not filled until z is reached, so MO0 and MO3 give 4
  // and not 1.
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::optional<char> digit;
  } cases[] = {
      {"none yet", {}, '0'},
      {"MO0 and MO3", {"00000004.MO0", "00000004.mo3"}, '4'},
      {"another weekday does not count", {"00000004.TU7"}, '0'},
      {"another address does not count", {"0000fffc.Mo5"}, '0'},
      {"after nine", {"00000004.Mo9"}, 'a'},
      {"letters go on", {"00000004.Mo9", "00000004.MoC"}, 'd'},
      {"a name without a digit counts as none", {"00000004.Mo"}, '0'},
      {"after z the lowest free one", {"00000004.Mo1", "00000004.Moz"}, '0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
    for (const auto& n : c.present) th.dir.write("OUT/" + n, "x");
    EXPECT_EQ(bundleDigit(ctx, "C:\\OUT", "00000004", "Mo"), c.digit);
  }
  for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
  const std::string all = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (char d : all) th.dir.write(std::string("OUT/00000004.Mo") + d, "x");
  // With all 36 digits taken there is no name left, and the caller gets no digit.
  EXPECT_EQ(bundleDigit(ctx, "C:\\OUT", "00000004", "Mo"), std::nullopt);
  for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(nextBundleDigit(all[i]), all[i + 1]);
  // This is the number zero and not the character '0': z has no successor.
  EXPECT_EQ(nextBundleDigit('z'), 0);
}

TEST_F(OutboundTest, SendCodesChooseFlowFileAndLinePrefix) {
  // The letters work in any order. C, H and D pick the flavour, with C before H. K drops the
  // prefix and T makes it '#'. An existing DLO, HLO or CLO wins over the code, so "C" with a DLO
  // present goes into the DLO, but a plain FLO does not hold back a new CLO.
  struct Case {
    const char* code;
    std::vector<std::string> existing;  // flow files present before
    const char* flowFile;
    const char* line;
  } cases[] = {
      {"", {}, "00640001.FLO", "^C:\\OUT\\00000004.Tu0"},
      {"CK", {}, "00640001.CLO", "C:\\OUT\\00000004.Tu0"},
      {"KC", {}, "00640001.CLO", "C:\\OUT\\00000004.Tu0"},
      {"HT", {}, "00640001.HLO", "#C:\\OUT\\00000004.Tu0"},
      {"K", {}, "00640001.FLO", "C:\\OUT\\00000004.Tu0"},
      {"D", {}, "00640001.DLO", "^C:\\OUT\\00000004.Tu0"},
      {"CH", {}, "00640001.CLO", "^C:\\OUT\\00000004.Tu0"},
      {"ck", {}, "00640001.FLO", "^C:\\OUT\\00000004.Tu0"},  // upper case only
      {"C", {"00640001.DLO"}, "00640001.DLO", "^C:\\OUT\\00000004.Tu0"},
      {"", {"00640001.CLO", "00640001.HLO"}, "00640001.HLO", "^C:\\OUT\\00000004.Tu0"},
      {"", {"00640001.FLO"}, "00640001.FLO", "^C:\\OUT\\00000004.Tu0"},
      {"C", {"00640001.FLO"}, "00640001.CLO", "^C:\\OUT\\00000004.Tu0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
    for (const auto& n : c.existing) th.dir.write("OUT/" + n, "");
    listBundle(ctx, "C:\\OUT", {100, 1}, c.code, "C:\\OUT\\00000004.Tu0");
    EXPECT_EQ(th.dir.read(std::string("OUT/") + c.flowFile), std::string(c.line) + "\r\n");
    std::vector<std::string> expected = c.existing;
    // An existing flow file is reused, so its name is added to the expected list only when it was
    // not there before.
    if (std::find(expected.begin(), expected.end(), c.flowFile) == expected.end())
      expected.push_back(c.flowFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outboundNames(), expected);  // no other flow file, no busy flag left
  }
}

TEST_F(OutboundTest, ListingCheckReadsLinesTheMailersWay) {
  // The first character of a line is passed over whatever it is, and the rest is compared without
  // regard to case. So '#' matches an entry with '^', while a line without a prefix loses its "C"
  // and one starting "~^" keeps a '^' too many; neither matches.
  struct Case {
    const char* what;
    std::string flow;
    bool listed;
  } cases[] = {
      {"same line", "^C:\\OUT\\00000004.Tu0\r\n", true},
      {"upper case", "^C:\\OUT\\00000004.TU0\r\n", true},
      {"another prefix", "#c:\\out\\00000004.tu0\r\n", true},
      {"without a prefix", "C:\\OUT\\00000004.Tu0\r\n", false},
      {"after an empty and a long line",
       "\r\n" + std::string(100, 'x') + "\r\n^C:\\OUT\\00000004.Tu0\r\n", true},
      {"no line end at the end", "^C:\\OUT\\00000004.Tu0", true},
      {"only LF line ends", "a\n^C:\\OUT\\00000004.Tu0\n", true},
      {"sent mark of a mailer", "~^C:\\OUT\\00000004.Tu0\r\n", false},
      {"another bundle", "^C:\\OUT\\00000004.Tu1\r\n", false},
      {"a line cut short", "^C:\\OUT\\0000", false},
      {"empty file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    th.dir.write("OUT/00640001.FLO", c.flow);
    auto file = openOrCreate(ctx, "C:\\OUT\\00640001.FLO", "Can't open %s - Abort\n");
    EXPECT_EQ(listsEntry(ctx, *file, "^C:\\OUT\\00000004.Tu0"), c.listed);
    // Closed here so that listBundle works on the flow file without this handle still open.
    file->close();
    listBundle(ctx, "C:\\OUT", {100, 1}, "", "C:\\OUT\\00000004.Tu0");
    std::string after = th.dir.read("OUT/00640001.FLO");
    if (c.listed) {
      // A bundle already listed must not be added again, or the mailer would find it twice. Even a
      // missing line end is left as it is.
      EXPECT_EQ(after, c.flow);
    } else {
      // A line cut short by a crash is ended before the new one.
      std::string start = c.flow;
      if (!start.empty() && start.back() != '\n') start += "\r\n";
      EXPECT_EQ(after, start + "^C:\\OUT\\00000004.Tu0\r\n");
    }
  }
  // The entry without a prefix is also found behind a one-character prefix.
  th.dir.write("OUT/00640001.FLO", "^C:\\OUT\\00000004.TU0\r\n");
  auto file = openOrCreate(ctx, "C:\\OUT\\00640001.FLO", "Can't open %s - Abort\n");
  EXPECT_TRUE(listsEntry(ctx, *file, "C:\\OUT\\00000004.Tu0"));
}

TEST_F(OutboundTest, FlowFileThatCannotBeOpenedEndsWithCodeTen) {
  try {
    listBundle(ctx, "C:\\NOWHERE", {100, 1}, "", "C:\\NOWHERE\\00000004.Tu0");
    // The call has to leave by the exception; coming back normally is the failure.
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 10);
  }
  EXPECT_EQ(th.console.out, "Can't open C:\\NOWHERE\\00640001.FLO - Abort\n");
}

TEST_F(OutboundTest, CompressionCommandRunsWithoutThePacketBuffer) {
  ctx.run.compression = "ARCA -m";
  WorkingPacket p = packetWithMessage();
  // A second packet, header and closing zeros only, which the *.pkt pattern takes in as well.
  th.dir.write("OUT/21140308.PKT", std::string(60, '\0'));
  // Starts as true so that the check below fails if the shell hook never runs.
  bool bufferDuringRun = true;
  th.process.onShell = [&](const CommandLine& line) {
    bufferDuringRun = ctx.buffer.allocated();
    // The working packet is closed and ended before the archiver sees it.
    std::string bytes = th.dir.read("OUT/21140307.PKT");
    // The message text ends in "\r" and one zero, so three zeros at the end mean the two closing
    // ones have been written.
    EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(3, '\0'));
    th.dir.write("OUT/00000004.Tu0", "bundle");
    (void)line;
    return 0;
  };
  // The journal is set up before the packet is bundled and finished after it; the directory is
  // checked only then.
  PackJournal journal(ctx, "C:\\OUT");
  bundlePacket(ctx, "C:\\OUT", p, {100, 1}, "", journal);
  journal.finish();
  ASSERT_EQ(th.process.shellCalls.size(), 1u);
  EXPECT_EQ(th.process.shellCalls[0].text, "ARCA -m C:\\OUT\\00000004.Tu0 C:\\OUT\\*.pkt");
  // The bundle path is outside text (quoted); command and pattern are the
  // operator's.
  const auto& pieces = th.process.shellCalls[0].line.pieces();
  std::string outsideText;
  for (const auto& piece : pieces)
    if (piece.outside) outsideText += piece.text;
  EXPECT_EQ(outsideText, "C:\\OUT\\00000004.Tu0");
  EXPECT_FALSE(bufferDuringRun);
  EXPECT_TRUE(ctx.buffer.allocated());
  EXPECT_FALSE(p.open());
  EXPECT_EQ(outboundNames(), (std::vector<std::string>{"00000004.Tu0", "00640001.FLO"}));
}

TEST_F(OutboundTest, NativeOutboundPathGivesTheTruePathInFlowLines) {
  th.dir.write("Mail/Out/.keep", "");
  std::string native = th.dir.path() + "/Mail/Out";
  std::string upper = native;
  // The cast to unsigned char matters because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The option scan upper-cases the outbound path; the directory on disk is
  // spelt otherwise.
  th.dir.write("Mail/Out/00000004.Tu0", "bundle");
  listBundle(ctx, upper, {100, 1}, "", upper + "\\00000004.Tu0");
  EXPECT_EQ(th.dir.read("Mail/Out/00640001.FLO"), "^" + native + "/00000004.Tu0\r\n");
  // A DOS path is passed through unchanged; only a native one is looked up on disk.
  EXPECT_EQ(flowLinePath(ctx, "C:\\OUT", "C:\\OUT\\00000004.Tu0"), "C:\\OUT\\00000004.Tu0");
}

TEST_F(OutboundTest, BusyFlagIsWaitedForUntilItGoesOrGrowsStale) {
  struct Case {
    const char* what;
    int64_t age;        // of the flag another program holds
    int expectedWaits;  // 10-second waits before we take it
  } cases[] = {
      {"released after two waits", 60, 2},
      {"stale after twelve hours", 12 * 3600 + 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    th.console.out.clear();
    th.clock.sleeps.clear();
    th.dir.write("OUT/00640001.BSY", "");  // another program's, in another case
    // DOS stamps count in steps of two seconds, so the extra minute keeps the stale flag clearly
    // past twelve hours, at 43260 seconds.
    th.host().fs.setStamp("C:\\OUT\\00640001.BSY", toDosStamp(th.clock.now() - c.age));
    int waits = 0;
    th.clock.onSleep = [&] {
      // The flag goes away during the second sleep, so a third wait would mean it was not looked
      // for again.
      if (++waits == 2) th.host().fs.remove("C:\\OUT\\00640001.BSY");
    };
    {
      NodeBusyFlag flag(ctx, "C:\\OUT", 100, 1);
      EXPECT_EQ(outboundNames().size(), 1u);  // ours now
      // Parentheses make this a count and a value: two waits give {10, 10}, and the stale flag
      // gives an empty list.
      EXPECT_EQ(th.clock.sleeps, std::vector<int>(c.expectedWaits, 10));
      std::string waitLine = "Waiting 10 Seconds for Access to C:\\OUT\\00640001.bsy\n";
      std::string expected;
      for (int i = 0; i < c.expectedWaits; ++i) expected += waitLine;
      EXPECT_EQ(th.console.out, expected);
    }
    // Leaving the inner block destroys the flag object, which must take its file with it.
    EXPECT_TRUE(outboundNames().empty());
    // The hook holds a reference to the local counter, so it must not stay set once this pass of
    // the loop is over.
    th.clock.onSleep = nullptr;
  }
}

}  // namespace
}  // namespace kq::mail::packtest
