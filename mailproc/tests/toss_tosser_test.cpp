// Filing received packets into the board's sections: section choice, field
// rules, numbering, the byte layout of what is stored, buffer boundaries and
// damaged packets.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mailproc/tests/toss_board.h"
#include "mailproc/tosser.h"

namespace kq::mail::testing {
namespace {

// Low byte first, so 0x000D gives the bytes 0D 00. The braces pick the initializer-list
// constructor, which makes a string of exactly two characters; with parentheses the first value
// would be taken as a repeat count.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The value goes through uint32_t so that the shift also works on the bits of a negative number.
// Low word first: 277 is 0x00000115 and comes out as 15 01 00 00.
std::string le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return le16(static_cast<uint16_t>(u & 0xFFFF)) + le16(static_cast<uint16_t>(u >> 16));
}

// A stored message header written out field by field at its offsets.
struct ExpectedHeader {
  // The tests fill this struct by position, so the order of the members matters. Swapping two of a
  // like type, such as destNet and destNode, would still compile and give wrong expected bytes.
  int32_t number;
  bool privateFlag;
  std::string subject, from, to;
  uint16_t destNet, destNode;
  // File offset just past this message's body, where the next header starts: own offset + 256 +
  // bodyLength. In the last message it equals the size of the file.
  int32_t next;
  uint16_t bodyLength, attributes, origNet, origNode, cost;
  std::string packetDate;

  std::string bytes() const {
    // Starts from 256 zero bytes, so the offsets not written below are expected to be zero in the
    // stored header, as is the rest of each text field after its last character.
    std::string b(256, '\0');
    // Overwrites in place and checks no length. A text that fills its field would run into the
    // next one: the subject has 72 bytes (56 to 127), from and to have 36 each, and the packet
    // date has 34 (222 to 255), each with a NUL at its end.
    auto put = [&b](std::size_t at, const std::string& s) { b.replace(at, s.size(), s); };
    put(0, le32(number));
    // The filing time in ctime form, 25 bytes with its line feed. It is one constant, so the
    // comparison holds only while the board's clock gives this moment for every message filed.
    put(8, std::string("Tue May 21 14:03:07 1991\n"));
    b[36] = privateFlag ? 1 : 0;
    put(56, subject);
    put(128, from);
    put(164, to);
    put(200, le16(destNet));
    put(202, le16(destNode));
    put(204, le32(next));
    put(212, le16(bodyLength));
    put(214, le16(attributes));
    put(216, le16(origNet));
    put(218, le16(origNode));
    put(220, le16(cost));
    put(222, packetDate);
    return b;
  }
};

TEST(Tosser, SectionBytesAreExactlyTheBoardsLayout) {
  Board b;
  // The line feeds are not stored, and the CR that ended the AREA line stays as the first byte of
  // the body: 1 + 11 + 1 = 13 bytes for this message.
  PackedMessage one = message("AREA:FIDONET\r\nHello there\r\n", "Test one", "Joe Sysop", "All");
  one.attributes = 0x0081;  // private, kill when sent
  one.cost = 3;
  PackedMessage two = message("AREA:fidonet\rSecond\r", "Test two", "Ann", "joe sysop");
  PackedMessage net = message("Hi Bob\r", "Private word", "Joe", "Bob");
  // A node other than the 5 of the first two messages, to show that the stored destination is the
  // message's own.
  net.destNode = 9;
  b.inbound("00010002.PKT", packet({one, two, net}));
  ASSERT_EQ(b.unpack(), 0) << b.out();
  EXPECT_EQ(b.t.clock.sleeps.size(), 0u) << b.out();

  const std::string body1 = "\rHello there\r", body2 = "\rSecond\r", body3 = "Hi Bob\r";
  const std::string date = "21 May 91  14:03:07";
  // A section file begins with two 32-bit values, the highest message number and then the number
  // of messages. The first header follows at offset 8.
  std::string fido = le32(2) + le32(2);
  // Names are stored in capitals while the subject keeps its case. Of the received attributes
  // 0x0081, bit 0x0001 shows up again in 0x000D and bit 0x0080 does not; 0x000C is set in every
  // message here. The next offset is 8 + 256 + 13 = 277.
  fido += ExpectedHeader{1, true, "Test one", "JOE SYSOP", "ALL", 100, 5, 8 + 256 + 13, 13,
                         0x000D, 100, 7, 3, date}.bytes() + body1;
  // The second header starts at 277, so its next offset is 277 + 256 + 8 = 541, the length of the
  // whole file. The lower case tag went to the same section as the first message.
  fido += ExpectedHeader{2, false, "Test two", "ANN", "JOE SYSOP", 100, 5, 277 + 256 + 8, 8,
                         0x000C, 100, 7, 0, date}.bytes() + body2;
  EXPECT_EQ(b.sectionBytes(1), fido);

  std::string netmail = le32(1) + le32(1);
  // Without an AREA line the body begins with the first character of the text, with no CR before
  // it. Numbering starts again at 1, since each section counts for itself.
  netmail += ExpectedHeader{1, false, "Private word", "JOE", "BOB", 100, 9, 8 + 256 + 7, 7,
                            0x000C, 100, 7, 0, date}.bytes() + body3;
  EXPECT_EQ(b.sectionBytes(2), netmail);
  // A packet that was filed in full is deleted, and no journal may be left beside the sections.
  EXPECT_FALSE(b.inInbound("00010002.PKT"));
  EXPECT_TRUE(b.journals().empty());
}

struct ChoiceCase {
  const char* name;
  // Position decides the file: the first entry is section 1 and is stored as SEC01. The first word
  // of each entry is the name that tags are compared with.
  std::vector<std::string> sections;
  std::string text;
  int expectedSection;
  std::string expectedOutput;  // a piece of the console output
  std::string expectedBody;
};

TEST(Tosser, SectionChoice) {
  // A tag needs only to be the beginning of a section's name, and the lowest section number wins:
  // FID goes to section 1, FIDONET, though section 2 is called exactly FID. In the case with 0x01
  // bytes the literal is split before AREA because the A would otherwise be read as another hex
  // digit of the escape.
  const ChoiceCase cases[] = {
      {"tag names a section", {"FIDONET Fido", "NETMAIL"}, "AREA:FIDONET\rx\r", 1,
       "File: C:\\BBS\\MSGS\\SEC01;  Area: FIDONET \n", "\rx\r"},
      {"tag in lower case", {"FIDONET Fido", "NETMAIL"}, "AREA:fidonet\rx\r", 1,
       "Area: FIDONET \n", "\rx\r"},
      {"blanks before the tag", {"FIDONET Fido", "NETMAIL"}, "AREA:   FIDONET\rx\r", 1,
       "Area: FIDONET \n", "\rx\r"},
      {"0x01 bytes before AREA dropped", {"FIDONET Fido", "NETMAIL"}, "\x01\x01" "AREA:FIDONET\rx\r",
       1, "Area: FIDONET \n", "\rx\r"},
      {"tag is the start of a lower-numbered longer name", {"FIDONET", "FID", "NETMAIL"},
       "AREA:FID\rx\r", 1, "File: C:\\BBS\\MSGS\\SEC01;  Area: FID \n", "\rx\r"},
      {"unknown tag goes to NETMAIL", {"FIDONET", "LOCAL", "NETMAIL"}, "AREA:NOSUCH\rx\r", 3,
       "\nAREA: NOSUCH NOT FOUND.\n\n\nFile: C:\\BBS\\MSGS\\SEC03;  Area: NETMAIL \n", "\rx\r"},
      {"no AREA line: net mail", {"FIDONET", "NETMAIL"}, "Hello\r", 2,
       "File: C:\\BBS\\MSGS\\SEC02;  Area: NETMAIL \n", "Hello\r"},
      {"AREA keyword in lower case is body", {"FIDONET", "NETMAIL"}, "area:FIDONET\rx\r", 2,
       "Area: NETMAIL \n", "area:FIDONET\rx\r"},
      {"NETMAIL found by its prefix too", {"FIDONET", "NETMAIL private mail"}, "Hi\r", 2,
       "Area: NETMAIL \n", "Hi\r"},
  };
  for (const auto& c : cases) {
    Board b(c.sections);
    b.inbound("A.PKT", packet({message(c.text)}));
    ASSERT_EQ(b.unpack(), 0) << c.name;
    // The other sections must have no file at all. A lookup that opened each section on its way to
    // the right one would leave empty files behind and fail here.
    for (int k = 1; k <= static_cast<int>(c.sections.size()); ++k) {
      SectionImage s = b.section(k);
      if (k == c.expectedSection) {
        ASSERT_EQ(s.messages.size(), 1u) << c.name;
        EXPECT_EQ(s.messages[0].body, c.expectedBody) << c.name;
      } else {
        EXPECT_FALSE(b.sectionExists(k)) << c.name << " section " << k;
      }
    }
    EXPECT_NE(b.out().find(c.expectedOutput), std::string::npos) << c.name << "\n" << b.out();
    // Compares two yes-or-no answers, so the NOT FOUND line must appear in the case that expects
    // it and must be absent in all the others.
    EXPECT_EQ(b.out().find("NOT FOUND") != std::string::npos,
              c.expectedOutput.find("NOT FOUND") != std::string::npos)
        << c.name;
  }
}

// Most texts are stored as they stand, without the copy line by line; every
// text, whichever way it goes, is stored as the copy makes it. Texts at the
// edges of "as it stands" (79 characters, an empty line before, a blank
// before the CR, no CR at the end, bytes the copy drops) and random ones.
TEST(Tosser, StoresEveryTextAsTheCopyMakesIt) {
  // One character below, exactly at and one above the longest line that is kept whole.
  const std::string l79(79, 'a'), l78(78, 'b'), l80(80, 'c');
  // In "a\xFF" "b\r" the literal is split because b is a hex digit and would be taken into the
  // escape. The last text is 900 lines of 15 bytes, 13,500 bytes, so a long text of plain lines is
  // covered too.
  std::vector<std::string> texts = {
      "", "\r", "\r\r", "\r\r\r", "x", "x\r", "x \r", "\rx\r", "\r\rx\r", "\r\r\rx\r", "x\r\r",
      l79 + "\r", "\r" + l79 + "\r", "\r" + l78 + "\r", l78 + "\r" + l80 + "\r", l80 + "\r",
      "a\rb\nc\r", "a\r\nb\r", "a\xFF" "b\r", "a\x8D" "b\r", "a\x8D\nb\r", "\x01MSGID: 1:2/3 4\r",
      "line one\rline two", "   \r", "a b c \rd\r",
      []{ std::string t; for (int i = 0; i < 900; ++i) t += "a line of text\r"; return t; }(),
  };
  const std::vector<std::string> pieces = {
      "word", " ", "\r", "\r\r", "\n", "\r\n", "\xFF", "\x8D", "\x01PID: x", l78, l79, l80,
      "SEEN-BY: 100/1 2 3", std::string(40, 'z'), "text  ", "\t"};
  // A fixed seed and plain remainders instead of a library distribution: the sequence of mt19937
  // is laid down by the standard, that of the distributions is not, so a failing text comes back
  // on every platform.
  std::mt19937 rng(16);
  for (int i = 0; i < 400; ++i) {
    std::string t;
    // Between 1 and 14 pieces. Since they are joined without separators, lines over 79 characters
    // and mixed runs of line ends arise across the joints.
    for (int n = 1 + static_cast<int>(rng() % 14); n > 0; --n) t += pieces[rng() % pieces.size()];
    // About a quarter of the texts get no extra CR, so that many of them end in the middle of a
    // line.
    if (rng() % 4 != 0) t += "\r";
    texts.push_back(t);
  }
  Board b;
  std::vector<PackedMessage> messages;
  std::vector<std::string> echo, net;
  // The index i decides the way of each text: 0, 3, 6 and so on are net mail, the others echo
  // mail. The packet thus switches between the two sections all the time, and each list keeps the
  // order in which its section must hold the bodies.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Echo mail's text begins at the CR that ends its AREA line.
    if (i % 3 != 0) {
      messages.push_back(message("AREA:FIDONET\r" + texts[i]));
      echo.push_back(storedBody("\r" + texts[i]));
    } else {
      messages.push_back(message(texts[i]));
      net.push_back(storedBody(texts[i]));
    }
  }
  b.inbound("A.PKT", packet(messages));
  ASSERT_EQ(b.unpack(), 0);
  // Holds pointers to the two lists, so that neither is copied. Section 1 is the echo section and
  // section 2 the net mail section of the default board.
  for (const auto& [k, want] : {std::pair{1, &echo}, std::pair{2, &net}}) {
    SectionImage s = b.section(k);
    EXPECT_TRUE(s.clean) << s.problem;
    // Stops the test on a wrong count, because the loop below indexes the stored messages by the
    // expected number.
    ASSERT_EQ(s.messages.size(), want->size());
    for (std::size_t i = 0; i < want->size(); ++i)
      EXPECT_EQ(s.messages[i].body, (*want)[i]) << "section " << k << " message " << i;
  }
}

TEST(Tosser, NoNetmailSectionEndsWithCode9AfterWritingBackTheOpenSection) {
  // No section is called NETMAIL, so a message with an unknown tag has nowhere to fall back to.
  Board b({"FIDONET", "LOCAL"});
  b.inbound("A.PKT", packet({message("AREA:FIDONET\rone\r"), message("AREA:FIDONET\rtwo\r"),
                             message("AREA:ELSEWHERE\rthree\r")}));
  EXPECT_EQ(b.unpack(), 9);
  const std::string end = "\nAREA: ELSEWHERE NOT FOUND.\nFatal Error - Abort";
  // The sizes are unsigned: with output shorter than the expected end, the subtraction below would
  // wrap to a huge position.
  ASSERT_GE(b.out().size(), end.size());
  EXPECT_EQ(b.out().substr(b.out().size() - end.size()), end) << b.out();
  SectionImage s = b.section(1);
  EXPECT_TRUE(s.clean) << s.problem;
  // The two messages filed before the abort must already be counted at the front of the file,
  // otherwise their bytes would lie there unknown to any reader.
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.highest, 2);
  EXPECT_TRUE(b.inInbound("A.PKT"));  // the packet stays for the next run
}

TEST(Tosser, ConsecutiveMessagesShareOneOpenAndNumbersRunOn) {
  Board b;
  // An existing section: highest 41, three messages (numbers 39 to 41).
  std::string existing = le32(41) + le32(3);
  for (int n = 39; n <= 41; ++n) {
    // The offset of this header is the length built so far: 8, then 268, then 528, as each old
    // message takes 256 + 4 bytes. The last next offset is 788, where the first new message has to
    // be appended.
    const auto at = static_cast<int32_t>(existing.size());
    existing += ExpectedHeader{n, false, "old", "A", "B", 0, 0, at + 256 + 4, 4, 0x000C, 0, 0, 0, ""}.bytes() + "old\r";
  }
  b.writeSection(1, existing);
  std::vector<PackedMessage> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(message("AREA:FIDONET\rmessage " + std::to_string(i) + "\r"));
  b.inbound("A.PKT", packet(ten));
  ASSERT_EQ(b.unpack(), 0);
  SectionImage s = b.section(1);
  EXPECT_TRUE(s.clean) << s.problem;
  ASSERT_EQ(s.messages.size(), 13u);
  // New numbers go on from the highest, not from the count: 41 + 10 = 51, while the count is 3 +
  // 10 = 13.
  EXPECT_EQ(s.highest, 51);
  EXPECT_EQ(s.count, 13);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s.messages[3 + i].header.number(), 42 + i);
    EXPECT_EQ(s.messages[3 + i].body, "\rmessage " + std::to_string(i) + "\r");
  }
  const std::string out = b.out();
  // The first and the last occurrence are at the same place, so the line was not printed a second
  // time.
  EXPECT_EQ(out.find("\nFile: "), out.rfind("\nFile: ")) << out;  // opened once
  EXPECT_NE(out.find("\rTotal Number of Messages: 13, Highest Msg Nbr: 51"), std::string::npos);
  // The progress line is rewritten after each message by a leading CR. After the first of the ten
  // it shows 3 + 1 = 4 messages and number 42, and the CR at its end belongs to the next update.
  EXPECT_NE(out.find("\rTotal Number of Messages: 4, Highest Msg Nbr: 42\r"), std::string::npos);
  EXPECT_NE(out.find("\nTotal Messages Processed:  10\n"), std::string::npos);
}

TEST(Tosser, AlternatingSectionsCloseAndReopen) {
  Board b;
  // Each message names another section than the one before it, so every message forces a close and
  // an open. The second visit must read back what the first one wrote: the totals go from 1 to 2
  // only if the counts were on disk.
  b.inbound("A.PKT", packet({message("AREA:FIDONET\r1\r"), message("AREA:LOCALECHO\r2\r"),
                             message("AREA:FIDONET\r3\r"), message("AREA:LOCALECHO\r4\r")}));
  ASSERT_EQ(b.unpack(), 0);
  const std::string out = b.out();
  const std::string expected =
      "\n\nFile: C:\\BBS\\MSGS\\SEC01;  Area: FIDONET \n"
      "\rTotal Number of Messages: 1, Highest Msg Nbr: 1"
      "\n\nFile: C:\\BBS\\MSGS\\SEC03;  Area: LOCALECHO \n"
      "\rTotal Number of Messages: 1, Highest Msg Nbr: 1"
      "\n\nFile: C:\\BBS\\MSGS\\SEC01;  Area: FIDONET \n"
      "\rTotal Number of Messages: 2, Highest Msg Nbr: 2"
      "\n\nFile: C:\\BBS\\MSGS\\SEC03;  Area: LOCALECHO \n"
      "\rTotal Number of Messages: 2, Highest Msg Nbr: 2";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  for (int k : {1, 3}) {
    SectionImage s = b.section(k);
    EXPECT_TRUE(s.clean) << s.problem;
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.highest, 2);
  }
  // The third message of the packet is the second of its section, appended after the first and not
  // written over it.
  EXPECT_EQ(b.section(1).messages[1].body, "\r3\r");
}

TEST(Tosser, FieldRules) {
  Board b;
  // The recipient of 40 characters is cut to 35, which leaves the last byte of the 36-byte field
  // for the NUL. Both names are put in capitals.
  PackedMessage longTo = message("Hi\r", "Subject kept As Typed", "sender name", std::string(40, 't'));
  PackedMessage nulDate = message("Hi\r", "s2", "x", "y");
  // The length is given because a constructor from a plain literal would stop at the first NUL.
  // Zero bytes before a date are skipped and not taken as an empty date, which would shift each
  // later field by one.
  nulDate.date = std::string("\0\0\0", 3) + "01 Jan 92  00:00:00";
  // A recipient of 85 characters and no terminator where 79 end: the 80th
  // byte stands for the terminator and the rest is read as the sender.
  PackedMessage runOn = message("Hi\r", "s3", "", std::string(79, 'r') + "Xsender");
  // 75 characters are cut to 71, as the subject field has 72 bytes with its NUL.
  PackedMessage longSubject = message("Hi\r", std::string(75, 's'), "f", "t");
  PackedMessage empty = message("", "empty", "f", "t");
  PackedMessage after = message("after\r", "after", "f", "t");
  b.inbound("A.PKT", packet({longTo, nulDate, runOn, longSubject, empty, after}));
  ASSERT_EQ(b.unpack(), 0);
  SectionImage s = b.section(2);
  ASSERT_TRUE(s.clean) << s.problem;
  // All six are filed, so the shifted fields of the third message did not cost the ones after it.
  ASSERT_EQ(s.messages.size(), 6u);
  EXPECT_EQ(s.messages[0].header.to(), std::string(35, 'T'));
  EXPECT_EQ(s.messages[0].header.from(), "SENDER NAME");
  EXPECT_EQ(s.messages[0].header.subject(), "Subject kept As Typed");
  EXPECT_EQ(s.messages[1].header.packetDate(), "01 Jan 92  00:00:00");
  EXPECT_EQ(s.messages[1].header.to(), "Y");
  EXPECT_EQ(s.messages[2].header.to(), std::string(35, 'R'));
  EXPECT_EQ(s.messages[2].header.from(), "SENDER");
  EXPECT_EQ(s.messages[2].header.subject(), "");  // the sender's NUL ended the empty "from"
  EXPECT_EQ(s.messages[3].header.subject(), std::string(71, 's'));
  // An empty text is still a message: its header is stored with length 0, and the next header
  // follows it directly.
  EXPECT_EQ(s.messages[4].header.bodyLength(), 0);
  EXPECT_EQ(s.messages[4].body, "");
  EXPECT_EQ(s.messages[5].body, "after\r");
}

TEST(Tosser, DateTextRules) {
  Board b;
  PackedMessage longDate = message("Hi\r", "s1", "f1", "t1");
  // 40 characters are cut to the 33 that fit before the NUL in the last 34 bytes of the header.
  // The rest is dropped and does not spill into the recipient.
  longDate.date = std::string(40, 'd');
  // A date of 85 characters: 79 are read, the 80th byte stands for the
  // terminator, and the last five are read as the recipient.
  PackedMessage runOn = message("Hi\r", "s2", "f2", "t2");
  // Again the fields move by one: rcpt is read as the recipient, t2 as the sender and f2 as the
  // subject. That f2 stays in lower case shows that capitals depend on the field and not on the
  // text.
  runOn.date = std::string(79, 'e') + "Xrcpt";
  PackedMessage after = message("after\r", "s3", "f3", "t3");
  b.inbound("A.PKT", packet({longDate, runOn, after}));
  ASSERT_EQ(b.unpack(), 0);
  SectionImage s = b.section(2);
  ASSERT_TRUE(s.clean) << s.problem;
  ASSERT_EQ(s.messages.size(), 3u);
  EXPECT_EQ(s.messages[0].header.packetDate(), std::string(33, 'd'));
  EXPECT_EQ(s.messages[0].header.to(), "T1");
  EXPECT_EQ(s.messages[1].header.packetDate(), std::string(33, 'e'));
  EXPECT_EQ(s.messages[1].header.to(), "RCPT");
  EXPECT_EQ(s.messages[1].header.from(), "T2");
  EXPECT_EQ(s.messages[1].header.subject(), "f2");
  EXPECT_EQ(s.messages[2].header.subject(), "s3");
  EXPECT_EQ(s.messages[2].body, "after\r");
}

// Many messages over more than one buffer load, each identified by its subject.
std::vector<PackedMessage> numbered(int count, std::size_t bodySize, const std::string& tag = "FIDONET") {
  std::vector<PackedMessage> all;
  for (int i = 0; i < count; ++i) {
    // bodySize is a lower limit. Lines are added until the text reaches it, so with 100 the first
    // text is 13 bytes of AREA line and five lines of 18, which makes 103.
    std::string text = "AREA:" + tag + "\r";
    while (text.size() < bodySize) text += "line of message " + std::to_string(i) + "\r";
    all.push_back(message(text, "M" + std::to_string(i)));
  }
  return all;
}

void expectNumbered(const SectionImage& s, int count) {
  // A failed ASSERT leaves only this helper, not the test that called it, and it needs a function
  // returning void.
  ASSERT_TRUE(s.clean) << s.problem;
  ASSERT_EQ(static_cast<int>(s.messages.size()), count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(s.messages[i].header.subject(), "M" + std::to_string(i));
    // Numbers start at 1, so this holds only for a section that was empty before the run.
    EXPECT_EQ(s.messages[i].header.number(), i + 1);
  }
}

TEST(Tosser, PacketsLargerThanTheBufferLoseNothingAtItsBoundaries) {
  struct Case {
    const char* name;
    std::string bytes;
    int messages;
  };
  std::vector<Case> cases;
  cases.push_back({"600 messages of 700 bytes", packet(numbered(600, 700)), 600});
  cases.push_back({"messages of 65,000 bytes", packet(numbered(4, 65000)), 4});
  {
    // Junk after the first message puts the second one across the end of a
    // buffer load, away from its front.
    auto all = numbered(3, 1500);
    // An empty message list gives the 58-byte packet header and the two-byte closing word. The
    // closing word is cut off again because messages are appended by hand, and it would end the
    // packet before them.
    std::string bytes = buildPacket(samplePacketHeader(100, 7, 100, 5), {});
    bytes.resize(bytes.size() - 2);
    appendPackedMessage(bytes, all[0]);
    // The junk contains no byte of a type word (02 00), so the search for the next message has to
    // pass over all of it without a false start.
    bytes += std::string(64000, 'J');
    appendPackedMessage(bytes, all[1]);
    appendPackedMessage(bytes, all[2]);
    appendClosingWord(bytes);
    cases.push_back({"message straddling a load after junk", bytes, 3});
  }
  {
    // The type word's first byte is the last byte of the first load.
    auto all = numbered(2, 300);
    std::string bytes = buildPacket(samplePacketHeader(100, 7, 100, 5), {});
    bytes.resize(bytes.size() - 2);
    // 58 header bytes and 65,514 of junk put the two bytes of the type word at offsets 65,572 and
    // 65,573. The count is exact: a change in the header or in the size of a load moves the split
    // elsewhere, and the case then tests nothing special.
    bytes += std::string(65514, 'J');
    appendPackedMessage(bytes, all[0]);
    appendPackedMessage(bytes, all[1]);
    appendClosingWord(bytes);
    cases.push_back({"type word split by the load", bytes, 2});
  }
  for (auto& c : cases) {
    Board b;
    b.inbound("BIG.PKT", c.bytes);
    ASSERT_EQ(b.unpack(), 0) << c.name;
    // Adds the case's name to failures reported from inside the helper, which does not know it.
    SCOPED_TRACE(c.name);
    expectNumbered(b.section(1), c.messages);
    EXPECT_NE(b.out().find(format("Total Messages Processed:  %d\n", c.messages)), std::string::npos);
  }
}

// A small generator in place of real random data, so that a seed gives the same bytes in each run.
// Unsigned arithmetic wraps by definition, and bits 16 to 23 are used because the low bits of such
// a generator repeat quickly. Seed 7 gives 0x6C as its first byte.
std::string garbage(std::size_t n, uint32_t seed) {
  std::string g(n, '\0');
  for (auto& c : g) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return g;
}

TEST(Tosser, DamagedPacketsFileEveryCompleteMessage) {
  const std::string good = packet(numbered(3, 200));
  const std::string twoGood = good.substr(0, good.size() - 2);  // without the closing word
  std::string third;
  // Built only to measure its length.
  appendPackedMessage(third, numbered(3, 200)[2]);
  // Offsets inside the third message: 14 bytes of fixed fields, then the date
  // (20 bytes), the names and subject, then the text.
  const std::size_t thirdStart = 58 + 2 * (third.size());
  struct Case {
    const char* name;
    std::string bytes;
    int filed;
  };
  // The cuts show where a message starts to count. With the subject cut before its NUL it is not
  // filed; once the subject is complete it is filed with whatever text there is, even 40 bytes and
  // no end. In the case of 70,000 bytes the message after the long text must still be found.
  const Case cases[] = {
      {"zero length", "", 0},
      {"shorter than the header", good.substr(0, 30), 0},
      {"header only", good.substr(0, 58), 0},
      {"cut in the fixed fields", good.substr(0, thirdStart + 8), 2},
      {"cut in the date", good.substr(0, thirdStart + 20), 2},
      {"cut in the subject", good.substr(0, thirdStart + 14 + 20 + 4 + 10 + 2), 2},
      {"cut in the text", good.substr(0, thirdStart + 14 + 20 + 4 + 10 + 3 + 40), 3},
      {"no closing word", twoGood, 3},
      {"garbage after two messages", good.substr(0, thirdStart) + garbage(3000, 7), 2},
      {"a text of 70,000 bytes without line ends",
       packet({message("AREA:FIDONET\r" + std::string(70000, 'w'), "M0"), numbered(2, 100)[1]}), 2},
  };
  for (const auto& c : cases) {
    Board b;
    b.inbound("BAD.PKT", c.bytes);
    EXPECT_EQ(b.unpack(), 0) << c.name;
    SectionImage s = b.section(1);
    EXPECT_TRUE(s.clean) << c.name << ": " << s.problem;
    // Guards the indexing in the loop below; the next check then reports a message too many
    // without ending the test.
    ASSERT_GE(static_cast<int>(s.messages.size()), c.filed) << c.name;
    EXPECT_EQ(static_cast<int>(s.messages.size()), c.filed) << c.name;
    for (int i = 0; i < c.filed; ++i) EXPECT_EQ(s.messages[i].header.subject(), "M" + std::to_string(i)) << c.name;
    // A damaged packet is deleted like any other, so it is not read again and its good messages
    // are not filed twice.
    EXPECT_FALSE(b.inInbound("BAD.PKT")) << c.name;
  }
}

TEST(Tosser, GarbagePacketsNeverCrashAndLeaveCleanSections) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Board b;
    // From 5,058 to 100,058 bytes, so the larger seeds need more than one buffer load.
    std::string bytes = garbage(58 + seed * 5000, seed);
    // Sprinkle message type words so that the parse runs on garbage.
    for (std::size_t at = 60; at + 1 < bytes.size(); at += 997) {
      bytes[at] = 2;
      bytes[at + 1] = 0;
    }
    b.inbound("G.PKT", bytes);
    EXPECT_EQ(b.unpack(), 0) << seed;
    for (int k = 1; k <= 3; ++k) {
      // What gets filed from garbage is left open; only the structure of each section has to hold.
      SectionImage s = b.section(k);
      EXPECT_TRUE(s.clean) << seed << " section " << k << ": " << s.problem;
    }
  }
}

TEST(Tosser, OversizedBodyIsCutToWhatItsLengthFieldHolds) {
  Board b;
  // A word of 65,300 characters: cut every 79 characters, each piece with its
  // CR, it would need more than 65,535 bytes.
  const std::string text = "AREA:FIDONET\r" + std::string(65300, 'w') + "\r";
  b.inbound("A.PKT", packet({message(text, "M0"), message("AREA:FIDONET\rnext\r", "M1")}));
  ASSERT_EQ(b.unpack(), 0);
  SectionImage s = b.section(1);
  ASSERT_TRUE(s.clean) << s.problem;
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_LE(s.messages[0].body.size(), 0xFFFFu);
  // The lower limit rules out a body that is dropped as a whole or cut far too early. Whole lines
  // of 80 bytes after the empty one reach 1 + 819 * 80 = 65,521.
  EXPECT_GT(s.messages[0].body.size(), 65000u);
  EXPECT_EQ(s.messages[1].body, "\rnext\r");
}

TEST(Tosser, AnOversizedBodyEndsAtTheFirstLineThatNoLongerFits) {
  Board b;
  // An empty line and a word of 819 * 79 characters, cut into lines of 80
  // bytes, fill 65,521 of the 65,535 bytes; the line after them (21 bytes)
  // does not fit, the short one after that would.
  const std::string text = "AREA:FIDONET\r\n" + std::string(819 * 79, 'w') + "\r" +
                           std::string(20, 'L') + "\rtiny\r";
  b.inbound("A.PKT", packet({message(text, "M0"), message("AREA:FIDONET\rnext\r", "M1")}));
  ASSERT_EQ(b.unpack(), 0);
  SectionImage s = b.section(1);
  ASSERT_TRUE(s.clean) << s.problem;
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0].body.size(), 1u + 819u * 80u);
  // The last 81 bytes are the CR of the line before and one full line with its own CR: nothing of
  // the L line was stored, not even a part.
  EXPECT_EQ(s.messages[0].body.substr(s.messages[0].body.size() - 81), "\r" + std::string(79, 'w') + "\r");
  EXPECT_EQ(s.messages[1].body, "\rnext\r");
}

TEST(Tosser, OnePacketEntryForTools) {
  Board b;
  b.inbound("A.PKT", packet(numbered(5, 100)));
  // Settings made by hand, without a configuration file or command line. The section names are in
  // lower case here and the tags in capitals, so the comparison ignores case on both sides.
  Settings config;
  config.sectionPrefix = "C:\\BBS\\MSGS\\";
  config.sections[0].name = "fidonet";
  config.sections[1].name = "netmail";
  int32_t total = 0;
  EXPECT_EQ(tossPacketFile(b.host(), config, "C:\\IN\\A.PKT", &total), 0);
  EXPECT_EQ(total, 5);
  expectNumbered(b.section(1), 5);
  // Takes away the fallback for mail without an AREA line. The code 9 comes back as a return
  // value, so a calling tool can handle it.
  config.sections[1].name = "OTHER";
  b.inbound("B.PKT", packet({message("no area\r")}));
  EXPECT_EQ(tossPacketFile(b.host(), config, "C:\\IN\\B.PKT", &total), 9);
}

}  // namespace
}  // namespace kq::mail::testing
