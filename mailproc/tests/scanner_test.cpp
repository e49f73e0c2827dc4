// The pack run against a small board: packed bytes, grouping by feed node,
// the skip and walk rules, net mail, and what happens when outside things
// fail.
#include <gtest/gtest.h>

#include "mailproc/jobs.h"
#include "mailproc/tests/pack_fixture.h"
#include "platform/exit.h"

namespace kq::mail::packtest {
namespace {


class PackRunTest : public PackBoard {
 protected:
  // Runs the pack run, returning the exit code (-1 when it returned).
  int pack() {
    try {
      // An abort arrives here as a ProgramExit exception, so the test goes on and can compare the
      // code. The run works on the fixture's own ctx, so whatever one call leaves there is seen by
      // the next.
      packRun(ctx, "C:\\OUT");
      return -1;
    } catch (const ProgramExit& e) {
      return e.code;
    }
  }
  // Reads the file anew at each call, so a copy taken before pack() does not show the marks the
  // run sets.
  std::string section(int n) { return th.dir.read(sectionPath(n)); }
};

TEST_F(PackRunTest, HiMessageIsPackedByteForByte) {
  StoredMessage m;
  m.to = "ALL";
  m.from = "JOHN SMITH";
  m.subject = "Hello";
  m.body = "Hi\r";
  // Of this section name only the first word, in capitals, reaches the packet: the expected area
  // line below is AREA:SYSOP.
  echoSection(1, "sysop General chat", 100, 1, "", {m});
  fakeArchiver();
  EXPECT_EQ(pack(), -1);

  ASSERT_EQ(th.process.shellCalls.size(), 1u);
  // The bundle name is own address minus destination, net and then node, as four hex digits each:
  // 100-100 gives 0000 and 5-1 gives 0004. Tu is the weekday and 0 the first free digit. The
  // wildcard hands over each working packet in the directory, including one left by an earlier
  // run.
  EXPECT_EQ(th.process.shellCalls[0].text, "ARCA C:\\OUT\\00000004.Tu0 C:\\OUT\\*.pkt");
  auto packets = bundlePackets("00000004.Tu0");
  ASSERT_EQ(packets.size(), 1u);

  std::string expected;
  // Words go low byte first, the order in which parsePacket puts them together again.
  auto w = [&expected](uint16_t v) {
    expected += static_cast<char>(v & 0xFF);
    expected += static_cast<char>(v >> 8);
  };
  // Packet header: 100/5 to the configured packet destination 100/1,
  // made Tue 21 May 1991 14:03:07 (month counted from 0), 2400 baud.
  for (uint16_t v : {5, 1, 1991, 4, 21, 14, 3, 7, 2400, 2, 100, 100}) w(v);
  // The twelve words above fill 24 bytes; 34 zero bytes bring the header to its 58.
  expected.append(58 - expected.size(), '\0');
  // Message head in the order parsePacket reads it: type 2, origin node 5, destination node 1,
  // both nets 100, then attributes and cost.
  for (uint16_t v : {2, 5, 1, 100, 100, 0, 0}) w(v);
  // Each zero byte is added by hand, because building a std::string from a literal drops the
  // literal's own terminator. The stored time "Mon Jan 07 14:05:09 1991" becomes day, month,
  // two-digit year, two blanks and the time.
  expected += std::string("07 Jan 91  14:05:09") + '\0';
  expected += std::string("All") + '\0' + "John Smith" + '\0' + "Hello" + '\0';
  // The hex escape ends at the P, which is no hex digit, so a single byte of value 1 stands before
  // PATH.
  expected += "AREA:SYSOP\rHi\rSEEN-BY: 100/5\r\x01PATH: 100/5\r";
  expected += '\0';
  // The zero word that closes the packet, where the type word of a further message would stand.
  w(0);
  EXPECT_EQ(packets[0], expected);

  // The flow file is named after the destination in hex, net 100 as 0064 and node 1 as 0001. An
  // empty send code gives the extension FLO and a caret before the bundle's path.
  EXPECT_EQ(th.dir.read("OUT/00640001.FLO"), "^C:\\OUT\\00000004.Tu0\r\n");
  // The run sets two bits at once, 0x0008 and 0x0004. Of the two, only 0x0008 keeps a message from
  // being sent, as the skip rules test shows.
  EXPECT_EQ(attributesOf(section(1)), std::vector<uint16_t>{0x000C});
  EXPECT_EQ(th.console.out,
            "Packing Messages...\nProcessing File C:\\MSGS\\SEC01\nBundling Message 1\n");
  // The complete list also proves that the working packet is gone once it has been bundled.
  EXPECT_EQ(outboundNames(), (std::vector<std::string>{"00000004.Tu0", "00640001.FLO"}));
  // The buffer must still be there after a run, since a context can be used for several runs, as
  // other tests here do.
  EXPECT_TRUE(ctx.buffer.allocated());
}

TEST_F(PackRunTest, NamesTakeWordCaseAndTheDateItsFixedPositions) {
  // A word starts after a blank or at the beginning; an apostrophe or hyphen starts none, so
  // o'brien-jones becomes O'brien-jones. Runs of blanks are kept as they are.
  struct Case {
    std::string stored, packed;
  } cases[] = {
      {"JOHN SMITH", "John Smith"},
      {"mary o'brien-jones", "Mary O'brien-jones"},
      {"  TWO  BLANKS", "  Two  Blanks"},
      {"", ""},
  };
  std::vector<StoredMessage> messages;
  for (const Case& c : cases) {
    StoredMessage m;
    m.from = c.stored;
    m.to = c.stored;
    // The year 2044 shows that just the last two digits are taken, giving 44 with no regard to the
    // century.
    m.entryTime = "Sat Dec 31 23:59:58 2044";
    messages.push_back(m);
  }
  echoSection(1, "SYSOP", 100, 1, "", messages);
  fakeArchiver();
  pack();
  auto parsed = parsePacket(bundlePackets("00000004.Tu0").at(0));
  // The row with empty names matters here: each empty field must still write its zero byte, or the
  // fields after it would shift and the message count would come out wrong.
  ASSERT_EQ(parsed.messages.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(parsed.messages[i].from, cases[i].packed) << cases[i].stored;
    EXPECT_EQ(parsed.messages[i].to, cases[i].packed) << cases[i].stored;
    EXPECT_EQ(parsed.messages[i].date, "31 Dec 44  23:59:58");
  }
  EXPECT_TRUE(parsed.closed);
}

TEST_F(PackRunTest, SkipRulesOfEchoAndNetMail) {
  struct Case {
    const char* what;
    StoredMessage message;
    // The two columns differ just for private messages: the attribute bit or the header flag keeps
    // a message out of echo mail, while net mail goes regardless.
    bool echoExported, netExported;
  };
  // Builds a default message and applies one change, so that each row states only what sets it
  // apart.
  auto with = [](auto change) {
    StoredMessage m;
    change(m);
    return m;
  };
  std::vector<Case> cases = {
      {"new", with([](StoredMessage&) {}), true, true},
      {"already sent", with([](StoredMessage& m) { m.attributes = 0x0008; }), false, false},
      {"deleted", with([](StoredMessage& m) { m.deleted = true; }), false, false},
      {"flagged for deletion", with([](StoredMessage& m) { m.flagged = true; }), false, false},
      {"private bit", with([](StoredMessage& m) { m.attributes = 0x0001; }), false, true},
      {"private flag", with([](StoredMessage& m) { m.privateFlag = true; }), false, true},
      {"received only", with([](StoredMessage& m) { m.attributes = 0x0004; }), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool net : {false, true}) {
      StoredMessage first;  // a new message first, so the case is never at offset 8 alone
      first.destNet = 100;
      first.destNode = 9;
      StoredMessage m = c.message;
      m.destNet = 100;
      m.destNode = 9;
      // Emptying the table drops the feed and kind left by the previous round before the same slot
      // is filled again.
      ctx.config.sections = {};
      th.console.out.clear();
      if (net)
        netSection(2, "", {first, m});
      else
        echoSection(2, "SYSOP", 100, 1, "", {first, m});
      fakeArchiver();
      pack();
      bool exported = net ? c.netExported : c.echoExported;
      auto attrs = attributesOf(section(2));
      ASSERT_EQ(attrs.size(), 2u);
      EXPECT_EQ(attrs[0], 0x000C);
      // The marks are added to the bits already there, so private net mail goes from 0x0001 to
      // 0x000D. A skipped message keeps its word exactly.
      EXPECT_EQ(attrs[1], exported ? (c.message.attributes | 0x000C) : c.message.attributes)
          << (net ? "net mail" : "echo");
      // The bool becomes 0 or 1, which is what the comparison below expects.
      std::size_t bundled = th.console.out.find("Bundling Message 2\n") != std::string::npos;
      EXPECT_EQ(bundled, exported ? 1u : 0u) << (net ? "net mail" : "echo");
      // Without this the next round's bundle would take the next digit and the flow file would
      // grow by a line.
      for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
    }
  }
}

// Groups come in the order of their first section, so section 3 is handled with section 1, ahead
// of section 2.
TEST_F(PackRunTest, FeedGroupsShareOnePacketPerFeedNode) {
  echoSection(1, "SYSOP", 100, 1, "", {StoredMessage{}});
  echoSection(2, "CHAT", 200, 7, "CK", {StoredMessage{}});
  echoSection(3, "GAMES", 100, 1, "", {StoredMessage{}, StoredMessage{}});
  echoSection(4, "NOFEED", 0, 1, "", {StoredMessage{}});
  // Node 0x8001 is negative when read as a signed 16-bit number, and such a feed is passed over
  // just like the net 0 of section 4.
  echoSection(5, "NEGATIVE", 100, 0x8001, "", {StoredMessage{}});
  // A usable feed with no messages: its section is opened and reported, but no bundle or flow file
  // for 300/3 may appear.
  echoSection(6, "EMPTYFEED", 300, 3, "", {});
  fakeArchiver();
  EXPECT_EQ(pack(), -1);

  EXPECT_EQ(th.console.out,
            "Packing Messages...\n"
            "Processing File C:\\MSGS\\SEC01\nBundling Message 1\n"
            "Processing File C:\\MSGS\\SEC03\nBundling Message 1\nBundling Message 2\n"
            "Processing File C:\\MSGS\\SEC02\nBundling Message 1\n"
            "Processing File C:\\MSGS\\SEC06\n");
  // Own 100/5: 100/1 gives 00000004, 200/7 gives ff9cfffe.
  auto first = bundlePackets("00000004.Tu0");
  ASSERT_EQ(first.size(), 1u);
  auto p1 = parsePacket(first[0]);
  // Three messages in one packet: one from section 1 and two from section 3, in that order.
  ASSERT_EQ(p1.messages.size(), 3u);
  EXPECT_EQ(p1.messages[0].text.substr(0, 11), "AREA:SYSOP\r");
  EXPECT_EQ(p1.messages[2].text.substr(0, 11), "AREA:GAMES\r");
  // Net and node are joined into one number, so that one comparison covers both.
  for (const auto& m : p1.messages) EXPECT_EQ(m.destNet * 65536 + m.destNode, 100 * 65536 + 1);
  // 100-200 is -100, or ff9c in 16 bits, and 5-7 is -2, or fffe.
  auto second = bundlePackets("ff9cfffe.Tu0");
  ASSERT_EQ(second.size(), 1u);
  auto p2 = parsePacket(second[0]);
  ASSERT_EQ(p2.messages.size(), 1u);
  EXPECT_EQ(p2.messages[0].destNet, 200);
  EXPECT_EQ(p2.messages[0].destNode, 7);
  // Net 200 is 00c8 in hex. In the send code CK, the C picks the extension CLO, and with the K the
  // line carries no caret.
  EXPECT_EQ(th.dir.read("OUT/00c80007.CLO"), "C:\\OUT\\ff9cfffe.Tu0\r\n");
  EXPECT_EQ(th.dir.read("OUT/00640001.FLO"), "^C:\\OUT\\00000004.Tu0\r\n");
  // Sections without a usable feed stay untouched; the empty group leaves
  // no packet behind.
  EXPECT_EQ(attributesOf(section(4)), std::vector<uint16_t>{0});
  EXPECT_EQ(attributesOf(section(5)), std::vector<uint16_t>{0});
  EXPECT_EQ(outboundNames(), (std::vector<std::string>{"00000004.Tu0", "00640001.FLO",
                                                       "00c80007.CLO", "ff9cfffe.Tu0"}));
}

TEST_F(PackRunTest, NetMailInsideAFeedGroupComesBetweenItsBundles) {
  // The leader's send code (H) is the group's: it steers the echo bundles
  // and the net mail bundle alike.
  echoSection(1, "SYSOP", 100, 1, "H", {StoredMessage{}});
  StoredMessage net;
  // Net mail goes to the address in the message, 100/9, and not to the feed 100/1 of the group
  // around it.
  net.destNet = 100;
  net.destNode = 9;
  netSection(2, "", {net});
  echoSection(3, "CHAT", 100, 1, "", {StoredMessage{}});
  netSection(4, "", {net});  // only the first net mail section is scanned
  fakeArchiver();
  EXPECT_EQ(pack(), -1);

  EXPECT_EQ(th.console.out,
            "Packing Messages...\n"
            "Processing File C:\\MSGS\\SEC01\nBundling Message 1\n"
            "Bundling Message 1\n"
            "Processing File C:\\MSGS\\SEC03\nBundling Message 1\n");
  std::vector<std::string> commands;
  for (const auto& call : th.process.shellCalls) commands.push_back(call.text);
  // The echo bundle made so far is closed before the net mail, so section 3 needs a second one for
  // the same node, Tu1. For the net mail, 5-9 is -4, which gives fffc.
  EXPECT_EQ(commands, (std::vector<std::string>{"ARCA C:\\OUT\\00000004.Tu0 C:\\OUT\\*.pkt",
                                                "ARCA C:\\OUT\\0000fffc.Tu0 C:\\OUT\\*.pkt",
                                                "ARCA C:\\OUT\\00000004.Tu1 C:\\OUT\\*.pkt"}));
  struct Bundle {
    const char* name;
    const char* textStart;
    uint16_t destNode;
  } bundles[] = {{"00000004.Tu0", "AREA:SYSOP\r", 1},
                 {"0000fffc.Tu0", "\rHi\r", 9},
                 {"00000004.Tu1", "AREA:CHAT\r", 1}};
  for (const Bundle& b : bundles) {
    SCOPED_TRACE(b.name);
    auto packets = bundlePackets(b.name);
    ASSERT_EQ(packets.size(), 1u);
    auto p = parsePacket(packets[0]);
    ASSERT_EQ(p.messages.size(), 1u);
    // rfind with position 0 can match at the very start only, which makes this a prefix test. Net
    // mail has no area line; its text begins with the bare carriage return.
    EXPECT_EQ(p.messages[0].text.rfind(b.textStart, 0), 0u) << p.messages[0].text;
    EXPECT_EQ(p.messages[0].destNode, b.destNode);
  }
  EXPECT_EQ(th.dir.read("OUT/00640001.HLO"),
            "^C:\\OUT\\00000004.Tu0\r\n^C:\\OUT\\00000004.Tu1\r\n");
  // Section 2 has an empty send code of its own, yet its flow file is an HLO: the code of the
  // group's leader counts.
  EXPECT_EQ(th.dir.read("OUT/00640009.HLO"), "^C:\\OUT\\0000fffc.Tu0\r\n");
  EXPECT_EQ(attributesOf(section(2)), std::vector<uint16_t>{0x000C});
  EXPECT_EQ(attributesOf(section(4)), std::vector<uint16_t>{0});
}

TEST_F(PackRunTest, EmptyGroupLeavesItsPacketToTheNextGroup) {
  StoredMessage sent;
  // A message that has been sent already, so the section is walked but yields nothing to pack.
  sent.attributes = 0x000C;
  echoSection(1, "QUIET", 300, 3, "", {sent});
  echoSection(2, "SYSOP", 100, 1, "", {StoredMessage{}});
  fakeArchiver();
  // fakeArchiver has to run first, since it fills the hook. The copy keeps its function alive when
  // the hook is replaced below.
  auto archive = th.process.onShell;
  std::vector<std::string> packetNames;
  th.process.onShell = [&, archive](const CommandLine& line) {
    // The names must be noted while the archiver runs, because the working packets are deleted
    // afterwards.
    for (const DirEntry& e : th.host().fs.find("C:\\OUT\\*.PKT", 0)) packetNames.push_back(e.name);
    return archive(line);
  };
  EXPECT_EQ(pack(), -1);
  EXPECT_EQ(th.console.out,
            "Packing Messages...\nProcessing File C:\\MSGS\\SEC01\n"
            "Processing File C:\\MSGS\\SEC02\nBundling Message 1\n");
  // The packet made while the quiet group was scanned is the one bundled.
  EXPECT_EQ(packetNames, std::vector<std::string>{"21140307.PKT"});
  auto packets = bundlePackets("00000004.Tu0");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(parsePacket(packets[0]).messages.size(), 1u);
  EXPECT_EQ(outboundNames(), (std::vector<std::string>{"00000004.Tu0", "00640001.FLO"}));
  EXPECT_EQ(attributesOf(section(1)), std::vector<uint16_t>{0x000C});
}

TEST_F(PackRunTest, HeldSectionIsWaitedFor) {
  echoSection(1, "SYSOP", 100, 1, "", {StoredMessage{}});
  // Opening with all sharing denied stands for another program that is using the section file.
  auto held = th.host().fs.open("C:\\MSGS\\SEC01",
                                {Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting});
  ASSERT_TRUE(held);
  int waits = 0;
  th.clock.onSleep = [&] {
    // The file is let go during the second wait, so the first retry still fails and the run has to
    // wait twice.
    if (++waits == 2) held.file.reset();
  };
  fakeArchiver();
  EXPECT_EQ(pack(), -1);
  // The hook refers to local variables of this test, while the clock belongs to the fixture and
  // outlives them.
  th.clock.onSleep = nullptr;
  const std::string wait = "Waiting 10 Seconds for Access to C:\\MSGS\\SEC01\n";
  EXPECT_EQ(th.console.out, "Packing Messages...\n" + wait + wait +
                                "Processing File C:\\MSGS\\SEC01\nBundling Message 1\n");
  EXPECT_EQ(th.clock.sleeps, (std::vector<int>{10, 10}));
  EXPECT_EQ(attributesOf(section(1)), std::vector<uint16_t>{0x000C});
}

TEST_F(PackRunTest, SectionHeaderCountEndsTheWalk) {
  struct Case {
    const char* what;
    int32_t count;
    // The attribute words expected after the run. A count of 1 still exports two messages: the one
    // at offset 8 and the one after it.
    std::vector<uint16_t> after;
    std::size_t errors;
  } cases[] = {
      // Messages after a header that counts none are damage, and said so.
      {"count 0: nothing is walked", 0, {0, 0, 0}, 1},
      {"count 1: the walk ends after the message that follows offset 8", 1, {0x000C, 0x000C, 0}, 0},
      {"count as the file holds", 3, {0x000C, 0x000C, 0x000C}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.config.sections = {};
    echoSection(1, "SYSOP", 100, 1, "", {});
    // echoSection has filled the table entry with an empty file; this overwrites the file with
    // three messages under a header count of the case's choosing.
    th.dir.write(sectionPath(1), sectionBytes(std::vector<StoredMessage>(3), c.count));
    fakeArchiver();
    th.console.errors.clear();
    EXPECT_EQ(pack(), -1);
    EXPECT_EQ(attributesOf(section(1)), c.after);
    EXPECT_EQ(th.console.errors.size(), c.errors);
    if (c.errors) {
      EXPECT_NE(th.console.errors[0].find("SEC01: its section header counts no messages"),
                std::string::npos) << th.console.errors[0];
    }
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
  }
  // An empty section counting none is no damage.
  th.console.errors.clear();
  echoSection(1, "SYSOP", 100, 1, "", {});
  EXPECT_EQ(pack(), -1);
  EXPECT_TRUE(th.console.errors.empty());
}

TEST_F(PackRunTest, NetMailTravelsOneBundleAndUniquePacketPerMessage) {
  std::vector<StoredMessage> messages(3);
  for (auto& m : messages) {
    m.destNet = 100;
    m.destNode = 1;
    m.body = "Net\r";
  }
  messages[1].attributes = 0x0001;  // private net mail goes all the same
  netSection(1, "", messages);
  std::vector<std::string> packetNames;
  // Unlike fakeArchiver, this double copies the newest working packet into the bundle without a
  // length in front, so the bundle can be given to parsePacket directly. It relies on a working
  // packet being present at each call.
  th.process.onShell = [this, &packetNames](const CommandLine& line) {
    for (const DirEntry& e : th.host().fs.find("C:\\OUT\\*.PKT", 0)) packetNames.push_back(e.name);
    std::string bundle;
    for (const auto& piece : line.pieces())
      if (piece.outside) bundle = piece.text;
    auto host = th.host().fs.hostPath(bundle);
    // Cuts the temporary directory and the separator after it from the host path, leaving the
    // relative path that write expects.
    th.dir.write(host->substr(th.dir.path().size() + 1),
                 th.dir.read("OUT/" + packetNames.back()));
    return 0;
  };
  EXPECT_EQ(pack(), -1);
  // All three within one second of the clock: the names count the seconds on.
  EXPECT_EQ(packetNames, (std::vector<std::string>{"21140307.PKT", "21140308.PKT",
                                                   "21140309.PKT"}));
  // Each message has its own bundle, so the last digit runs from Tu0 to Tu2 and the flow file
  // lists all three in order.
  EXPECT_EQ(th.dir.read("OUT/00640001.FLO"),
            "^C:\\OUT\\00000004.Tu0\r\n^C:\\OUT\\00000004.Tu1\r\n^C:\\OUT\\00000004.Tu2\r\n");
  auto p = parsePacket(th.dir.read("OUT/00000004.Tu1"));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text, "\rNet\rSEEN-BY: 100/5\r\x01PATH: 100/5\r");
  // The packet carries the private bit alone. The marks 0x000C are for the section file, where
  // this message ends as 0x000D.
  EXPECT_EQ(p.messages[0].attributes, 0x0001);
  EXPECT_EQ(attributesOf(section(1)), (std::vector<uint16_t>{0x000C, 0x000D, 0x000C}));
}

TEST_F(PackRunTest, EmptyBodyIsPackedLikeAnyOther) {
  StoredMessage empty;
  // With no body the next header follows directly, 256 bytes after this one, and the walk must
  // neither stop nor skip there.
  empty.body = "";
  empty.subject = "Subject alone";
  echoSection(1, "SYSOP", 100, 1, "", {empty, StoredMessage{}});
  fakeArchiver();
  pack();
  EXPECT_NE(th.console.out.find("Bundling Message 1\nBundling Message 2\n"), std::string::npos);
  auto p = parsePacket(bundlePackets("00000004.Tu0").at(0));
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].subject, "Subject alone");
  EXPECT_EQ(p.messages[0].to, "All");
  // Nothing stands between the area line and SEEN-BY, not even an extra carriage return.
  EXPECT_EQ(p.messages[0].text, "AREA:SYSOP\rSEEN-BY: 100/5\r\x01PATH: 100/5\r");
  EXPECT_TRUE(p.closed);
  EXPECT_EQ(attributesOf(section(1)), (std::vector<uint16_t>{0x000C, 0x000C}));
}

TEST_F(PackRunTest, AMessageWhoseFieldsDisagreeEndsTheWalkBeforeIt) {
  // Three messages of 3-byte bodies; the second one's next-message offset or
  // body length is damaged.
  const int32_t second = 8 + 259, third = second + 259;
  struct Case {
    const char* what;
    // A value of -1 keeps what sectionBytes works out. The second message starts at 267 and, with
    // 256 header bytes and 3 of body, the next is due at 526. Each row breaks that sum: a body
    // length of 1, for instance, would end at 524 while the offset still says 526.
    int32_t next, bodyLength;
  } cases[] = {
      {"next offset backwards", 8, -1},
      {"next offset to itself", second, -1},
      {"next offset zero", 0, -1},
      {"next offset past the end", 100000, -1},
      {"next offset into the middle of the next message", third + 10, -1},
      {"next offset into its own body", second + 256 + 1, -1},
      {"body length 65,535, next offset right", -1, 65535},
      {"body length 1, next offset right", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<StoredMessage> messages(3);
    for (int i = 0; i < 3; ++i) messages[i].subject = "S" + std::to_string(i + 1);
    messages[1].nextOffset = c.next;
    messages[1].bodyLength = c.bodyLength;
    ctx.config.sections = {};
    echoSection(1, "SYSOP", 100, 1, "", messages);
    fakeArchiver();
    EXPECT_EQ(pack(), -1);
    // Only the first is exported; nothing else is marked, and the rest of
    // the file is unchanged.
    std::string after = section(1);
    // Rebuilds the file as it was before the run, with the same damage in it.
    std::string before = sectionBytes(messages);
    ASSERT_EQ(after.size(), before.size());
    // The attribute word lies 214 bytes into the message header, and the first header starts at 8.
    // Once this one byte is set back to 0, the whole file must equal its former bytes.
    EXPECT_EQ(after[8 + 214], 0x0C);
    after[8 + 214] = 0;
    EXPECT_EQ(after, before);
    auto p = parsePacket(bundlePackets("00000004.Tu0").at(0));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].text, "AREA:SYSOP\rHi\rSEEN-BY: 100/5\r\x01PATH: 100/5\r");
    ASSERT_EQ(th.console.errors.size(), 1u);
    // The report gives the place where the walk stopped: 8 + 256 + 3 is 267, the start of message
    // 2.
    EXPECT_NE(th.console.errors[0].find("C:\\MSGS\\SEC01: message 2 at offset 267"),
              std::string::npos) << th.console.errors[0];
    th.console.errors.clear();
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);

    // Once the section is repaired, the rest goes, and the first not again.
    std::vector<StoredMessage> repaired = messages;
    // The section is written anew from these values, so the mark of the first run has to be put in
    // by hand or the first message would go out again.
    repaired[0].attributes = 0x000C;
    repaired[1].nextOffset = -1;
    repaired[1].bodyLength = -1;
    echoSection(1, "SYSOP", 100, 1, "", repaired);
    EXPECT_EQ(pack(), -1);
    p = parsePacket(bundlePackets("00000004.Tu0").at(0));
    ASSERT_EQ(p.messages.size(), 2u);
    EXPECT_EQ(p.messages[0].subject, "S2");
    EXPECT_EQ(p.messages[1].subject, "S3");
    EXPECT_TRUE(th.console.errors.empty());
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
  }
}

TEST_F(PackRunTest, DeletedMessagesAreWalkedOver) {
  std::vector<StoredMessage> messages(4);
  messages[1].deleted = true;
  messages[2].deleted = true;
  echoSection(1, "SYSOP", 100, 1, "", messages);
  fakeArchiver();
  pack();
  // The deleted messages keep their word 0, and the walk still reaches the fourth message behind
  // them.
  EXPECT_EQ(attributesOf(section(1)), (std::vector<uint16_t>{0x000C, 0, 0, 0x000C}));
  EXPECT_EQ(parsePacket(bundlePackets("00000004.Tu0").at(0)).messages.size(), 2u);
}

TEST_F(PackRunTest, MissingOutboundDirectoryAbortsWithCodeThree) {
  echoSection(1, "SYSOP", 100, 1, "", {StoredMessage{}});
  ctx.config.sections[0].name = "SYSOP";
  th.process.onShell = nullptr;
  try {
    // Called directly, because pack() has the existing outbound directory built in.
    packRun(ctx, "C:\\NOWHERE");
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_NE(th.console.out.find("Unable to Create Outbound File C:\\NOWHERE\\21140307.PKT - Abort\n"),
            std::string::npos);
  // No packet could be made, so the message must stay unmarked to be sent by a later run.
  EXPECT_EQ(attributesOf(section(1)), std::vector<uint16_t>{0});
}

TEST_F(PackRunTest, MissingSectionFileIsReportedAndPassedOver) {
  echoSection(1, "SYSOP", 100, 1, "", {StoredMessage{}});
  echoSection(2, "CHAT", 100, 1, "", {StoredMessage{}});
  // The file is removed after echoSection has made it, which leaves a table entry with no file
  // behind it. The run must still go on to section 2.
  th.host().fs.remove("C:\\MSGS\\SEC01");
  fakeArchiver();
  EXPECT_EQ(pack(), -1);
  EXPECT_EQ(th.console.out,
            "Packing Messages...\nUnable to Open Source File C:\\MSGS\\SEC01.\n"
            "Processing File C:\\MSGS\\SEC02\nBundling Message 1\n");
}

TEST_F(PackRunTest, LeftoverWorkingPacketIsKeptAndBundledNotReused) {
  // A packet of an interrupted run, under the very name the clock gives now.
  std::string leftover(58, '\0');
  // The length 2 is given because the literal contains a zero byte, at which a plain conversion
  // would stop. The packet has one message but no closing word, as an interrupted run can leave
  // it.
  leftover += std::string("\x02\x00", 2) + std::string(12, '\0') + "x" + '\0' + "a" + '\0' +
              "b" + '\0' + "c" + '\0' + "old\r" + '\0';
  th.dir.write("OUT/21140307.PKT", leftover);

  // A run without anything new keeps it.
  echoSection(1, "SYSOP", 100, 1, "", {});
  fakeArchiver();
  pack();
  // With nothing new to send the archiver has no bundle to make, and the leftover waits under its
  // own name.
  EXPECT_EQ(outboundNames(), std::vector<std::string>{"21140307.PKT"});
  EXPECT_EQ(th.dir.read("OUT/21140307.PKT"), leftover);

  // The next run with new mail takes the next free name and bundles both.
  echoSection(1, "SYSOP", 100, 1, "", {StoredMessage{}});
  pack();
  auto packets = bundlePackets("00000004.Tu0");
  ASSERT_EQ(packets.size(), 2u);
  // The old packet travels byte for byte, with no closing word added, and the new message sits in
  // a packet of its own.
  EXPECT_EQ(packets[0], leftover);
  EXPECT_EQ(parsePacket(packets[1]).messages.size(), 1u);
  EXPECT_TRUE(parsePacket(packets[1]).closed);
  EXPECT_EQ(outboundNames(), (std::vector<std::string>{"00000004.Tu0", "00640001.FLO"}));
}

TEST_F(PackRunTest, FailingArchiverSendsThePacketsUnbundled) {
  // An outbound packet for the node exists already, with its closing word.
  std::string existing(58, '\0');
  existing[0] = 5;
  existing += std::string("\x02\x00", 2) + std::string(12, '\0') + "d" + '\0' + "t" + '\0' +
              "f" + '\0' + "s" + '\0' + "before\r" + '\0';
  // New messages must replace this closing word and be followed by one of their own. Left in the
  // middle, it would make parsePacket stop after the first message.
  existing += std::string(2, '\0');
  struct Case {
    const char* what;
    int status;
    bool makesBundle;
    const char* code;
    // The first letter of the extension follows the send code as with flow files: O for an empty
    // code, C for CK and H for H.
    const char* packetName;
    bool exists;
  } cases[] = {
      {"status 1", 1, false, "", "00640001.OUT", true},
      {"status 0 but no bundle", 0, false, "CK", "00640001.CUT", false},
      {"status 2 with a bundle left", 2, true, "H", "00640001.HUT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
    th.console.errors.clear();
    if (c.exists) th.dir.write(std::string("OUT/") + c.packetName, existing);
    ctx.config.sections = {};
    echoSection(1, "SYSOP", 100, 1, c.code, {StoredMessage{}, StoredMessage{}});
    if (c.makesBundle) {
      fakeArchiver();
      auto make = th.process.onShell;
      // The wrapped double succeeds and writes its bundle, and then a failing status is returned.
      // The run must go by the status and discard that bundle.
      th.process.onShell = [make, &c](const CommandLine& l) { make(l); return c.status; };
    } else {
      th.process.onShell = [&c](const CommandLine&) { return c.status; };
    }
    EXPECT_EQ(pack(), -1);
    // The one name left shows that bundle, working packet and flow file are all absent.
    EXPECT_EQ(outboundNames(), std::vector<std::string>{c.packetName});
    auto p = parsePacket(th.dir.read(std::string("OUT/") + c.packetName));
    EXPECT_TRUE(p.closed);
    // One message from before plus the two new ones makes three; without an earlier packet there
    // are two.
    ASSERT_EQ(p.messages.size(), c.exists ? 3u : 2u);
    if (c.exists) {
      // When the outbound packet exists its own header stays, and the working packet's header is
      // dropped.
      EXPECT_EQ(p.header, existing.substr(0, 58));
      EXPECT_EQ(p.messages[0].text, "before\r");
    } else {
      EXPECT_EQ(p.header[0], 5);  // the working packet's header
    }
    EXPECT_EQ(p.messages.back().text, "AREA:SYSOP\rHi\rSEEN-BY: 100/5\r\x01PATH: 100/5\r");
    ASSERT_EQ(th.console.errors.size(), 1u);
    EXPECT_NE(th.console.errors[0].find("unbundled"), std::string::npos);
  }
}

// Under DoubleDOS the pack run gives time away as it walks, writes and
// lists; without a multitasker no interrupt is made at all.
TEST_F(PackRunTest, YieldsOnlyUnderAMultitasker) {
  for (uint16_t kind : {kNoMultitasker, kDoubleDos}) {
    SCOPED_TRACE(kind);
    // The recorded interrupts of the previous round would otherwise be counted again.
    th.machine.calls.clear();
    ctx.mt.setKind(kind);
    ctx.config.sections = {};
    echoSection(1, "SYSOP", 100, 1, "", {StoredMessage{}, StoredMessage{}});
    StoredMessage net;
    net.destNet = 100;
    net.destNode = 1;
    netSection(2, "", {net});
    fakeArchiver();
    EXPECT_EQ(pack(), -1);
    EXPECT_EQ(attributesOf(section(1)), (std::vector<uint16_t>{0x000C, 0x000C}));
    std::size_t yields = 0;
    for (const auto& call : th.machine.calls)
      if (call.number == 0x21 && call.in.ax == 0xEE03) ++yields;
    // Both sides are true or both false: no yield without a multitasker, at least one with it. The
    // exact number is left open.
    EXPECT_EQ(yields == 0, kind == kNoMultitasker) << yields;
    EXPECT_EQ(th.machine.calls.empty(), kind == kNoMultitasker);
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
  }
}

// A file system whose section files fail to read past a given byte.
class FailingReads : public kq::testing::ForwardingFileSystem {
 public:
  FailingReads(FileSystem& base, int64_t failAt) : ForwardingFileSystem(base), failAt_(failAt) {}
  OpenResult open(std::string_view path, OpenMode mode) override {
    OpenResult r = inner_.open(path, mode);
    // Only paths containing SEC are wrapped, so packets, bundles and flow files are read normally.
    if (r && path.find("SEC") != std::string_view::npos)
      r.file = std::make_unique<BadFile>(std::move(r.file), failAt_);
    return r;
  }

 private:
  class BadFile : public kq::testing::ForwardingFile {
   public:
    BadFile(std::unique_ptr<File> f, int64_t failAt) : ForwardingFile(std::move(f)), failAt_(failAt) {}
    int64_t read(void* b, std::size_t n) override {
      // A read that starts before the limit is cut short at it, and the next one fails. The
      // difference is positive at that point, so the cast to an unsigned size cannot wrap.
      int64_t at = inner_->tell();
      if (at >= failAt_) {
        failed_ = true;
        return -1;
      }
      return inner_->read(b, std::min<std::size_t>(n, static_cast<std::size_t>(failAt_ - at)));
    }
    // Once a read has failed the error stays set, so a caller that asks later can tell the failure
    // from the end of the file.
    FileError error() const override { return failed_ ? FileError(FileError::Other, EIO) : inner_->error(); }

   private:
    int64_t failAt_;
    bool failed_ = false;
  };
  int64_t failAt_;
};

TEST_F(PackRunTest, UnreadableSectionIsPassedOverWholeWithItsReason) {
  // Message 2's body cannot be read: the read error is no end of the file,
  // and nothing of the section goes or is marked.
  std::vector<StoredMessage> messages(2);
  // A 14-byte body makes the file 537 bytes long and places this body at 523. With the limit at
  // 532, nine bytes of it can be read before the error comes.
  messages[1].body = "A longer body\r";
  std::string bytes = sectionBytes(messages);
  for (bool net : {false, true}) {
    SCOPED_TRACE(net ? "net mail" : "echo");
    ctx.config.sections = {};
    for (auto& m : messages) m.destNet = 100, m.destNode = 1;
    if (net)
      netSection(1, "", messages);
    else
      echoSection(1, "SYSOP", 100, 1, "", messages);
    int64_t failAt = static_cast<int64_t>(bytes.size()) - 5;
    FailingReads failing(th.host().fs, failAt);
    // All parts but the file system are the fixture's own, so console text and files can be
    // checked as usual. ctx is bound to the normal file system, hence the second context with
    // copied settings and its own buffer.
    Host h{th.env, failing, th.clock, th.console, th.process, th.machine, th.host().paths};
    MailContext c(h);
    c.config = ctx.config;
    c.run = ctx.run;
    c.buffer.allocate();
    fakeArchiver();
    th.console.errors.clear();
    th.console.out.clear();
    packRun(c, "C:\\OUT");
    // Message 1 is readable in full and still stays unmarked: the section is sent as a whole or
    // not at all.
    EXPECT_EQ(attributesOf(section(1)), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(th.console.out, "Packing Messages...\nUnable to Open Source File C:\\MSGS\\SEC01.\n");
    ASSERT_EQ(th.console.errors.size(), 1u);
    EXPECT_NE(th.console.errors[0].find("C:\\MSGS\\SEC01: Input/output error"), std::string::npos)
        << th.console.errors[0];
    EXPECT_TRUE(outboundNames().empty());
  }
}

// A file system on which only the first `creates` working packets can be
// made.
class FailingPacketCreates : public FailingReads {
 public:
  FailingPacketCreates(FileSystem& base, int creates)
      : FailingReads(base, INT64_MAX), left_(creates) {}
  OpenResult open(std::string_view path, OpenMode mode) override {
    bool packet = path.size() > 4 && path.substr(path.size() - 4) == ".PKT";
    // The counter is touched only for a new packet file, since the tests before it short-circuit;
    // reopening a packet costs nothing. With creates at 1 the first is allowed, and the second
    // finds 0 and is refused.
    if (packet && mode.disposition == Disposition::CreateNew && left_-- <= 0) {
      OpenResult refused;
      refused.error = FileError::NoPermission;
      return refused;
    }
    return FailingReads::open(path, mode);
  }

 private:
  int left_;
};

TEST_F(PackRunTest, PacketThatCannotBeCreatedAbortsAndKeepsWhatWasMade) {
  std::vector<StoredMessage> messages(3);
  for (auto& m : messages) m.destNet = 100, m.destNode = 1;
  netSection(1, "", messages);
  // Net mail needs a packet for each message, so one permitted creation lets the first message
  // through and stops the run at the second.
  FailingPacketCreates failing(th.host().fs, 1);
  Host h{th.env, failing, th.clock, th.console, th.process, th.machine, th.host().paths};
  MailContext c(h);
  c.config = ctx.config;
  c.run = ctx.run;
  c.buffer.allocate();
  fakeArchiver();
  try {
    packRun(c, "C:\\OUT");
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  EXPECT_EQ(th.console.out,
            "Packing Messages...\nBundling Message 1\n"
            "Unable to Create Outbound File C:\\OUT\\21140308.PKT - Abort\n");
  // The first message went out in its bundle and stays marked; the others
  // stay new, and the section file is free again.
  EXPECT_EQ(attributesOf(section(1)), (std::vector<uint16_t>{0x000C, 0, 0}));
  EXPECT_EQ(th.dir.read("OUT/00640001.FLO"), "^C:\\OUT\\00000004.Tu0\r\n");
  EXPECT_EQ(parsePacket(bundlePackets("00000004.Tu0").at(0)).messages.size(), 1u);
  EXPECT_EQ(outboundNames(), (std::vector<std::string>{"00000004.Tu0", "00640001.FLO"}));
  // Opening with all sharing denied succeeds only when nobody holds the file. The context c still
  // exists here, so the run itself must have let go of the section on its way out.
  EXPECT_TRUE(th.host().fs.open("C:\\MSGS\\SEC01", {Access::ReadWrite, Share::DenyReadWrite,
                                                     Disposition::OpenExisting}));
}

}  // namespace
}  // namespace kq::mail::packtest
