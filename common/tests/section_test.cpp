/*
 * Tests of the section files: eight bytes of section header, highest message number then message
 * count, followed by messages of a 256-byte header and a body, each pointing at the offset of the
 * next. The tests go from the raw bytes up, through names, dates and header fields, then the
 * header readers and writers, the appender, and last the exclusive open with its wait for a held
 * file. Expected bytes are put together by hand here, and files are read back through a walk that
 * follows the next-message offsets, so the appender's header counts can be compared with what the
 * file really holds. Many cases build a fresh TestHost, whose directory, clock, console and
 * machine record what the code did.
 */
#include "common/section.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/tests/test_files.h"
#include "platform/testing/fault_fs.h"

namespace kq {
namespace {

using testing::exitCodeOf;
using testing::TestHost;

// Lowest byte first, whatever the byte order of the host. The cast to unsigned comes before the
// shift, so a negative value gives its two's complement bytes: -2 becomes FE FF FF FF.
std::string le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

std::string sectionHeaderBytes(int32_t highest, int32_t count) { return le32(highest) + le32(count); }

// Denies nothing to others and never creates, so a file the code under test failed to make shows
// up as a failed open.
OpenResult openPlain(TestHost& t, const std::string& name) {
  return t.host().fs.open(name, OpenMode{Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting});
}

TEST(SectionFileName, BuildsFinalAndTemporaryNames) {
  // The section number is padded to two digits, 7 giving SEC07, and no path separator is put
  // between prefix and name.
  struct Case {
    const char* prefix;
    int section;
    bool temporary;
    const char* name;
  } cases[] = {{"C:\\BBS\\MSGS\\", 1, false, "C:\\BBS\\MSGS\\SEC01"},
               {"C:\\BBS\\MSGS\\", 80, true, "C:\\BBS\\MSGS\\SEC80.TMP"},
               {"", 7, false, "SEC07"},
               {"/srv/bbs/", 12, false, "/srv/bbs/SEC12"},
               {"C:\\BBS\\MSG", 3, false, "C:\\BBS\\MSGSEC03"}};  // used exactly as it stands
  for (const Case& c : cases) EXPECT_EQ(sectionFileName(c.prefix, c.section, c.temporary), c.name);
}

TEST(EntryTime, EnglishNamesAndFixedWidths) {
  // In DateTime the month, weekday and day of the year count from 0, with Sunday as weekday 0,
  // while the day of the month counts from 1. For May 21, 1991 the month is 4, the weekday 2 and
  // the day of the year 31 + 28 + 31 + 30 + 21 - 1 = 140.
  struct Case {
    DateTime t;
    const char* text;
  } cases[] = {
      {{1991, 4, 21, 14, 3, 7, 2, 140}, "Tue May 21 14:03:07 1991"},
      {{2000, 0, 5, 0, 0, 0, 3, 4}, "Wed Jan 05 00:00:00 2000"},
      {{1999, 11, 31, 23, 59, 59, 5, 364}, "Fri Dec 31 23:59:59 1999"},
      {{2026, 8, 6, 9, 30, 1, 0, 248}, "Sun Sep 06 09:30:01 2026"},
      {{2024, 1, 29, 12, 0, 0, 4, 59}, "Thu Feb 29 12:00:00 2024"},
      {{1985, 6, 4, 1, 2, 3, 4, 184}, "Thu Jul 04 01:02:03 1985"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryTimeText(c.t), c.text);
    // The stored form is 26 bytes: the 24 characters of the text, a newline at 24 and a NUL at 25.
    std::array<char, 26> field = entryTimeField(c.t);
    EXPECT_EQ(std::string(field.data(), 24), c.text);
    EXPECT_EQ(field[24], '\n');
    EXPECT_EQ(field[25], '\0');
  }
  // A year of five digits would not fit the field; it stays 24 characters.
  EXPECT_EQ(entryTimeText({12345, 0, 1, 0, 0, 0, 1, 0}).size(), 24u);
}

TEST(EntryTime, ComesFromTheLocalClock) {
  TestHost t;
  // No weekday is passed in, so the clock has to work it out from the date; a wrong one would show
  // in the text.
  t.clock.setLocal(1991, 4, 21, 14, 3, 7);
  EXPECT_EQ(entryTimeText(t.clock.localNow()), "Tue May 21 14:03:07 1991");
  t.clock.setLocal(2027, 0, 3, 7, 8, 9);
  EXPECT_EQ(entryTimeText(t.clock.localNow()), "Sun Jan 03 07:08:09 2027");
}

TEST(MessageHeader, FieldsAreLittleEndianAtTheirOffsets) {
  MessageHeader h;
  // Each byte of the value differs, so a swapped or shifted byte cannot go unnoticed.
  h.setNumber(0x01020304);
  h.setDestNet(0xA1B2);
  h.setDestNode(0x0102);
  h.setNextOffset(0x11223344);
  // The top bit is set, so the length must be read back as unsigned: 0xBEEF is 48879 and must not
  // turn negative.
  h.setBodyLength(0xBEEF);
  h.setAttributes(kAttrExported);
  h.setOrigNet(640);
  h.setOrigNode(5);
  h.setCost(0x7F80);
  h.setDeleted(true);
  h.setFlagged(true);
  h.setPrivateFlag(true);
  // Offsets in the 256-byte header with the bytes expected there. Original net 640 is 0x0280 and
  // so stands at 216 as 80 02.
  struct Field {
    std::size_t at;
    std::vector<uint8_t> bytes;
  } fields[] = {{0, {4, 3, 2, 1}},        {200, {0xB2, 0xA1}}, {202, {2, 1}},
                {204, {0x44, 0x33, 0x22, 0x11}}, {212, {0xEF, 0xBE}}, {214, {0x0C, 0}},
                {216, {0x80, 0x02}},      {218, {5, 0}},       {220, {0x80, 0x7F}},
                {36, {1}},                {54, {1, 1}}};
  for (const Field& f : fields)
    for (std::size_t i = 0; i < f.bytes.size(); ++i)
      EXPECT_EQ(h.bytes[f.at + i], f.bytes[i]) << "offset " << f.at + i;
  EXPECT_EQ(h.number(), 0x01020304);
  EXPECT_EQ(h.nextOffset(), 0x11223344);
  EXPECT_EQ(h.bodyLength(), 0xBEEF);
  EXPECT_EQ(h.destNet(), 0xA1B2);
  // Numbers are signed; the general 32-bit read at offset 0 must agree with the named getter, as
  // both look at the same four bytes.
  h.setNumber(-2);
  EXPECT_EQ(h.number(), -2);
  EXPECT_EQ(h.get32(0), -2);
  // Board fields this suite does not interpret: 37, 41, 46, 50, 208.
  h.set32(37, 0x7EADBEEF);
  // Fills 208 to 211, the four bytes just before the body length at 212; the check of byte 211
  // proves that the full width was written.
  h.set32(208, -1);
  EXPECT_EQ(h.get32(37), 0x7EADBEEF);
  EXPECT_EQ(h.bytes[211], 0xFF);
  EXPECT_EQ(h.get16(4), 0) << "sender reference untouched";
}

TEST(MessageHeader, TextFieldsKeepTheirWidth) {
  MessageHeader h;
  // A filler that is neither zero nor text tells bytes a setter left alone from bytes it cleared.
  h.bytes.fill(0xAA);
  std::string long80(80, 's');
  h.setSubject(long80);
  // The subject field runs from 56 to 127, 72 bytes, so 71 characters fit and the last byte stays
  // NUL.
  EXPECT_EQ(h.subject(), long80.substr(0, 71));
  EXPECT_EQ(h.bytes[56 + 71], 0);
  EXPECT_EQ(h.bytes[55], 0xAA) << "the field before is untouched";
  EXPECT_EQ(h.bytes[128], 0xAA) << "the field after is untouched";
  h.setFrom("Sysop");
  EXPECT_EQ(h.from(), "Sysop");
  // The setter must clear the remainder of the field, 133 to 163, or the tail of an older and
  // longer name would stay in the file.
  for (std::size_t i = 128 + 5; i < 164; ++i) EXPECT_EQ(h.bytes[i], 0) << "rest of the field zero";
  h.setTo("");
  EXPECT_EQ(h.to(), "");
  h.setPacketDate("21 May 91  14:03:07");
  EXPECT_EQ(h.packetDate(), "21 May 91  14:03:07");
  // The date field starts at 222, and 222 + 33 = 255 is the last byte of the header.
  EXPECT_EQ(h.bytes[222 + 33], 0);

  // A field filled by another program to its last byte without a NUL is
  // read up to the field's end, never into the next field.
  std::memset(&h.bytes[128], 'F', 36);
  // Both neighbours are filled without a NUL, so a read of the first that ran past its 36 bytes
  // would pick up a T.
  std::memset(&h.bytes[164], 'T', 36);
  EXPECT_EQ(h.from(), std::string(36, 'F'));
  h.setEntryTime(entryTimeField({1991, 4, 21, 14, 3, 7, 2, 140}));
  // The expected text has a NUL inside, so its length is given: 24 characters, the newline and the
  // NUL make 26.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h.bytes[8]), 26),
            std::string("Tue May 21 14:03:07 1991\n\0", 26));
  // Read as text, the field ends at its NUL but keeps the newline.
  EXPECT_EQ(h.entryTime(), "Tue May 21 14:03:07 1991\n");
}

// A field counts only when all its four bytes are there. Three bytes 05 00 00 give 0, not 5, and
// seven bytes give the first field whole and the second as 0. A short file is still a successful
// read, so value() finds a header in each case.
TEST(SectionHeader, ShortReadsGiveZeros) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t highest, count;
  } cases[] = {
      {"Empty", "", 0, 0},
      {"ThreeBytes", std::string("\x05\x00\x00", 3), 0, 0},
      {"FirstFieldOnly", le32(5), 5, 0},
      {"SevenBytes", le32(5) + std::string("\x03\x00\x00", 3), 5, 0},
      {"Full", sectionHeaderBytes(5, 3), 5, 3},
      {"WithMessages", sectionHeaderBytes(70000, 65537) + std::string(300, 'm'), 70000, 65537},
      {"Negative", sectionHeaderBytes(-1, -2), -1, -2},
  };
  for (const Case& c : cases) {
    TestHost t;
    t.dir.write("SEC01", c.bytes);
    OpenResult f = openPlain(t, "SEC01");
    ASSERT_TRUE(f);
    f.file->seek(static_cast<int64_t>(c.bytes.size()));  // it reads from offset 0 wherever it is
    SectionHeader h = readSectionHeader(*f.file).value();
    EXPECT_EQ(h.highest, c.highest) << c.name;
    EXPECT_EQ(h.count, c.count) << c.name;
  }
}

// Starting from offset 15 shows that the writer seeks by itself. Only the first 8 of the 20 bytes
// change, and the 12 behind them stay.
TEST(SectionHeader, WriteGoesToOffsetZero) {
  TestHost t;
  t.dir.write("SEC01", std::string(20, 'x'));
  OpenResult f = openPlain(t, "SEC01");
  ASSERT_TRUE(f);
  f.file->seek(15);
  ASSERT_TRUE(writeSectionHeader(*f.file, {0x0102, 7}));
  f.file->close();
  EXPECT_EQ(t.dir.read("SEC01"), sectionHeaderBytes(0x0102, 7) + std::string(12, 'x'));
}

// Builds a header with recognisable text. Tests that lay out existing messages by hand must set
// number, next offset and body length themselves, as these values would lead a walk astray.
MessageHeader message(const std::string& subject) {
  MessageHeader h;
  h.setSubject(subject);
  h.setFrom("Sender");
  h.setTo("All");
  h.setAttributes(kAttrExported);
  h.setNumber(999);  // placeholders the appender replaces
  h.setNextOffset(-1);
  h.setBodyLength(1);
  return h;
}

// Appends messages with the given bodies; false when something failed.
bool appendAll(TestHost& t, Multitasker& mt, const std::string& name,
               const std::vector<std::string>& bodies) {
  // Stops at the first step that fails, and the appender is then destroyed without a close.
  // Success includes the close, since a write may fail as late as that.
  FileError error = FileError::None;
  auto appender = SectionAppender::open(t.host(), mt, name, &error);
  if (!appender) return false;
  for (const std::string& body : bodies) {
    // The first ten characters of the body go into the subject, so a test can tell which header
    // belongs to which body.
    if (!appender->begin(message("about " + body.substr(0, 10))) || !appender->body(body) ||
        !appender->end())
      return false;
  }
  return appender->close();
}

// Messages and bodies run in parallel, one body for each header. In a well-formed file the walk
// stops exactly at the length, so the tests compare end with length.
struct Walked {
  SectionHeader header;
  std::vector<MessageHeader> messages;
  std::vector<std::string> bodies;
  int64_t end = 0;     // where the walk stopped
  int64_t length = 0;  // the file's length
};

// Walks a section file by its next-message offsets.
Walked walk(TestHost& t, const std::string& name) {
  Walked w;
  OpenResult f = openPlain(t, name);
  EXPECT_TRUE(f);
  // EXPECT_TRUE records the failure but lets the function go on, so this return keeps the null
  // file from being used.
  if (!f) return w;
  File& file = *f.file;
  w.header = readSectionHeader(file).value_or(SectionHeader{});
  w.length = file.length();
  int64_t at = kFirstMessageOffset;
  MessageHeader h;
  // The message count in the section header plays no part here. The loop ends where no whole
  // message header can be read, which for a good file is its end.
  while (file.seek(at) && readMessageHeader(file, h) == HeaderRead::Whole) {
    std::string body(h.bodyLength(), '\0');
    EXPECT_EQ(file.read(body.data(), body.size()), static_cast<int64_t>(body.size()));
    w.messages.push_back(h);
    w.bodies.push_back(body);
    // Follows the stored offset rather than adding up sizes, so a wrong offset shows. Each offset
    // must lie beyond its own message, or the walk would not end.
    at = h.nextOffset();
  }
  w.end = at;
  return w;
}

TEST(SectionAppender, NumbersFromTheSectionHeader) {
  // Two existing messages numbered 6 and 7 after a repack removed the rest.
  std::string existing;
  // Lays out two messages with empty bodies behind an 8-byte section header that is added later,
  // hence the 8 in the offset: 8 + 0 + 256 = 264 for the first and 8 + 256 + 256 = 520 for the
  // second.
  for (int32_t n : {6, 7}) {
    MessageHeader h = message("old");
    h.setNumber(n);
    h.setBodyLength(0);
    h.setNextOffset(static_cast<int32_t>(8 + existing.size() + 256));
    existing.append(reinterpret_cast<const char*>(h.bytes.data()), 256);
  }
  // Numbering goes on from the highest number in the header, not from the count: 7 with 2 messages
  // gives 8, and 12 with none gives 13. A file shorter than the 8-byte header is begun anew, so
  // even its four whole leading bytes do not count as a highest number.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file yet
    int32_t first;                     // number of the first appended message
    SectionHeader after;
    std::size_t walked;
  } cases[] = {
      {"Missing", std::nullopt, 1, {2, 2}, 2},
      {"Empty", "", 1, {2, 2}, 2},
      {"ShortHeader", std::string("\x09\x09\x09\x09\x09", 5), 1, {2, 2}, 2},
      {"Repacked", sectionHeaderBytes(7, 2) + existing, 8, {9, 4}, 4},
      {"HeaderOnly", sectionHeaderBytes(12, 0), 13, {14, 2}, 2},
  };
  for (const Case& c : cases) {
    TestHost t;
    if (c.bytes) t.dir.write("SEC05", *c.bytes);
    Multitasker mt(t.machine);
    ASSERT_TRUE(appendAll(t, mt, "SEC05", {"Hello\rWorld\r", ""})) << c.name;
    Walked w = walk(t, "SEC05");
    EXPECT_EQ(w.header.highest, c.after.highest) << c.name;
    EXPECT_EQ(w.header.count, c.after.count) << c.name;
    ASSERT_EQ(w.messages.size(), c.walked) << c.name;
    // The two appended messages are the last two found, behind those the file already had.
    const MessageHeader& first = w.messages[c.walked - 2];
    const MessageHeader& second = w.messages[c.walked - 1];
    EXPECT_EQ(first.number(), c.first) << c.name;
    EXPECT_EQ(second.number(), c.first + 1) << c.name;
    EXPECT_EQ(first.bodyLength(), 12) << c.name;
    EXPECT_EQ(w.bodies[c.walked - 2], "Hello\rWorld\r") << c.name;
    EXPECT_EQ(second.bodyLength(), 0) << c.name;
    // An empty body: the next message starts right after the header.
    EXPECT_EQ(second.nextOffset(), first.nextOffset() + 256) << c.name;
    EXPECT_EQ(w.end, w.length) << c.name << ": the last next-message offset is the length";
    // The subject is "about " with the first ten characters of the body, the carriage return among
    // them.
    EXPECT_EQ(first.subject(), "about Hello\rWorl") << c.name;
    EXPECT_EQ(first.attributes(), kAttrExported) << c.name;
    EXPECT_TRUE(t.console.out.empty()) << c.name;
  }
}

TEST(SectionAppender, StaysOpenAcrossMessagesAndCountsInMemory) {
  TestHost t;
  Multitasker mt(t.machine);
  FileError error;
  auto appender = SectionAppender::open(t.host(), mt, "SEC01", &error);
  ASSERT_TRUE(appender);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(appender->begin(message("m")));
    // Several body calls add to one message, 5 + 5 = 10 bytes.
    ASSERT_TRUE(appender->body("line\r"));
    ASSERT_TRUE(appender->body("more\r"));
    ASSERT_TRUE(appender->end());
  }
  // The counts include each finished message before the close.
  EXPECT_EQ(appender->header().highest, 3);
  EXPECT_EQ(appender->header().count, 3);
  EXPECT_EQ(appender->name(), "SEC01");
  ASSERT_TRUE(appender->close());
  EXPECT_TRUE(appender->close()) << "a second close does nothing";
  Walked w = walk(t, "SEC01");
  ASSERT_EQ(w.messages.size(), 3u);
  // 8 + 3 * 266 = 806, the offset behind the third message.
  EXPECT_EQ(w.messages[2].nextOffset(), 8 + 3 * (256 + 10));
  EXPECT_EQ(w.bodies[1], "line\rmore\r");
}

TEST(SectionAppender, YieldsAfterItsFileOperationsOnlyUnderAMultitasker) {
  for (uint16_t kind : {kNoMultitasker, kDesqview, kDoubleDos}) {
    TestHost t;
    Multitasker mt(t.machine);
    mt.setKind(kind);
    ASSERT_TRUE(appendAll(t, mt, "SEC01", {"one\r", "two\r"}));
    const auto& calls = t.machine.calls;
    // Without a multitasker a yield must not touch the machine at all.
    if (kind == kNoMultitasker) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // open, header, then begin, body and end of each message, and the close
    std::size_t perYield = kind == kDesqview ? 3 : 1;
    // Two yields on opening, three for each of two messages and one for the close make 9. DESQview
    // takes three calls for each yield, 27 in all, and DoubleDos one, so 9.
    EXPECT_EQ(calls.size(), perYield * (2 + 2 * 3 + 1)) << kind;
    for (const auto& c : calls) EXPECT_EQ(c.number, kind == kDesqview ? 0x15 : 0x21);
  }
}

// Read and write system calls of this process so far (syscr, syscw of
// /proc/self/io); nullopt where the host does not count them.
std::optional<std::pair<long, long>> systemCallsSoFar() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return std::nullopt;
  // A count still at -1 after the loop means that its line was not found.
  long reads = -1, writes = -1;
  char name[32];
  long value;
  // 31 characters and the NUL fill the buffer of 32. The loop ends at the end of the file or at a
  // line of another shape.
  while (std::fscanf(f, "%31s %ld", name, &value) == 2) {
    if (std::string(name) == "syscr:") reads = value;
    if (std::string(name) == "syscw:") writes = value;
  }
  std::fclose(f);
  if (reads < 0 || writes < 0) return std::nullopt;
  return std::make_pair(reads, writes);
}

TEST(SectionAppender, AMessageOfManyLinesCostsAHandfulOfSystemCalls) {
  TestHost t;
  Multitasker mt(t.machine);
  ASSERT_TRUE(appendAll(t, mt, "SEC07", {std::string(5000, 'm')}));
  // Taken after the first append, so only the second visit, to a section that already has a
  // message, is measured. Reading the counters costs read calls too, and some of these fall into
  // the difference.
  auto before = systemCallsSoFar();
  if (!before) GTEST_SKIP() << "the host counts no system calls in /proc/self/io";
  {
    FileError error;
    auto appender = SectionAppender::open(t.host(), mt, "SEC07", &error);
    ASSERT_TRUE(appender);
    ASSERT_TRUE(appender->begin(message("many lines")));
    // Each line is 28 bytes, 1680 in all. Were each line written by itself, the 60 calls would go
    // far beyond the limits below.
    for (int line = 0; line < 60; ++line) ASSERT_TRUE(appender->body("A line of the message body.\r"));
    ASSERT_TRUE(appender->end());
    ASSERT_TRUE(appender->close());
  }
  auto after = systemCallsSoFar();
  ASSERT_TRUE(after);
  // Open, header read, the message and the header written back: a few
  // calls each, never one per line.
  EXPECT_LE(after->first - before->first, 6) << "reads";
  EXPECT_LE(after->second - before->second, 4) << "writes";
  Walked w = walk(t, "SEC07");
  EXPECT_EQ(w.header.highest, 2);
  ASSERT_EQ(w.messages.size(), 2u);
  EXPECT_EQ(w.bodies[1].size(), 60u * 28);
  EXPECT_EQ(w.end, w.length);
}

TEST(SectionAppender, FatalEndStillWritesTheSectionHeader) {
  TestHost t;
  // The header claims four messages although none follow. The walk therefore finds one message
  // while the count becomes 5.
  t.dir.write("SEC02", sectionHeaderBytes(4, 4));
  Multitasker mt(t.machine);
  // The program end arrives as an exception that exitCodeOf catches. It passes through this lambda
  // and destroys the appender without a close, and the finished message must be kept even so.
  auto code = exitCodeOf([&] {
    FileError error;
    auto appender = SectionAppender::open(t.host(), mt, "SEC02", &error);
    ASSERT_TRUE(appender);
    appender->begin(message("kept"));
    appender->body("complete\r");
    appender->end();
    appender->begin(message("cut off"));
    appender->body("half a mess");
    exitProgram(2);  // the tosser aborts in the middle of a message
  });
  EXPECT_EQ(code, 2);
  Walked w = walk(t, "SEC02");
  EXPECT_EQ(w.header.highest, 5);
  EXPECT_EQ(w.header.count, 5);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].subject(), "kept");
  // 8 + 256 + 9 = 273, the 9 being "complete" and its carriage return.
  EXPECT_EQ(w.length, 8 + 256 + 9) << "the unfinished message is cut off";
  EXPECT_EQ(w.end, w.length);
}

// The length field has 16 bits, so 65535 is the longest body. Since body() may be called many
// times, the check comes in end(), which drops the whole message.
TEST(SectionAppender, RefusesABodyTheLengthFieldCannotHold) {
  TestHost t;
  Multitasker mt(t.machine);
  FileError error;
  auto appender = SectionAppender::open(t.host(), mt, "SEC03", &error);
  ASSERT_TRUE(appender);
  ASSERT_TRUE(appender->begin(message("big")));
  ASSERT_TRUE(appender->body(std::string(70000, 'x')));
  EXPECT_FALSE(appender->end());
  EXPECT_EQ(appender->header().highest, 0);
  // The section goes on with the next message.
  ASSERT_TRUE(appender->begin(message("small")));
  ASSERT_TRUE(appender->body(std::string(65535, 'y')));
  ASSERT_TRUE(appender->end());
  ASSERT_TRUE(appender->close());
  Walked w = walk(t, "SEC03");
  ASSERT_EQ(w.messages.size(), 1u);
  // The refused message used up no number, so the next one still gets 1.
  EXPECT_EQ(w.messages[0].number(), 1);
  EXPECT_EQ(w.messages[0].bodyLength(), 65535);
  EXPECT_EQ(w.length, 8 + 256 + 65535);
  EXPECT_EQ(w.end, w.length);
}

// The one-call appends (a body given, or made in place) write the very bytes
// that begin, body and end write, into every kind of existing file, and go
// on after a body they refuse.
TEST(SectionAppender, OneCallAppendWritesWhatBeginBodyAndEndWrite) {
  // The bodies include an empty one and one of the greatest length the field can hold, with a
  // short one after it to show that the section goes on correctly.
  const std::vector<std::string> bodies = {"Hello\rWorld\r", "", std::string(3000, 'x') + "\r",
                                           std::string(65535, 'y'), "last\r"};
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file yet
  } cases[] = {
      {"Missing", std::nullopt},
      {"Empty", ""},
      {"ShortHeader", std::string("\x09\x09\x09", 3)},
      {"HeaderOnly", sectionHeaderBytes(12, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string files[3];
    // 0 uses begin, body and end, 1 uses append and 2 uses appendBuilt. Each way starts from its
    // own host with the same file, so the three results can be compared byte by byte.
    for (int oneCall = 0; oneCall < 3; ++oneCall) {
      TestHost t;
      if (c.bytes) t.dir.write("SEC07", *c.bytes);
      Multitasker mt(t.machine);
      FileError error = FileError::None;
      auto appender = SectionAppender::open(t.host(), mt, "SEC07", &error);
      ASSERT_TRUE(appender);
      for (const std::string& body : bodies) {
        if (oneCall == 1)
          ASSERT_TRUE(appender->append(message("about " + body.substr(0, 10)), body));
        else if (oneCall == 2)
          ASSERT_TRUE(appender->appendBuilt(message("about " + body.substr(0, 10)), [&](char* out) {
            // The callback writes the body straight to the place it is given and returns how many
            // bytes it wrote.
            std::memcpy(out, body.data(), body.size());
            return body.size();
          }));
        else
          ASSERT_TRUE(appender->begin(message("about " + body.substr(0, 10))) &&
                      appender->body(body) && appender->end());
        // Tried only in the two one-call ways, after the body of 3000 + 1 bytes. The plain way
        // never makes this attempt, so equal files at the end also prove that the refusal left no
        // trace.
        if (body.size() == 3001u && oneCall) {
          // Too long for the length field: refused, nothing written.
          const int64_t length = appender->fileLength();
          // 65536 is one more than the field can hold.
          EXPECT_FALSE(appender->append(message("big"), std::string(65536, 'z')));
          EXPECT_EQ(appender->fileLength(), length);
        }
      }
      // Only the HeaderOnly case has 8 bytes, and there numbering starts from 12, so five messages
      // end at 17; in the others they end at 5.
      EXPECT_EQ(appender->header().highest, (c.bytes && c.bytes->size() == 8 ? 12 : 0) + 5);
      ASSERT_TRUE(appender->close());
      files[oneCall] = t.dir.read("SEC07");
      Walked w = walk(t, "SEC07");
      EXPECT_EQ(w.messages.size(), bodies.size());
      EXPECT_EQ(w.end, w.length);
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
  }
}

// Appended messages go to the file in large pieces, during the visit and at
// its close. A write that fails at any of them (a full disk) puts the
// section back as it was opened, header and all: no reader ever finds a
// header counting messages the file lacks.
TEST(SectionAppender, AWriteThatFailsPutsTheSectionBackAsItWasOpened) {
  std::string original = sectionHeaderBytes(2, 2);
  for (int32_t n : {1, 2}) {
    MessageHeader h = message("old");
    h.setNumber(n);
    h.setBodyLength(4);
    // Here the string already begins with the section header, so its size is the message's own
    // offset: 8 + 256 + 4 = 268, then 268 + 256 + 4 = 528.
    h.setNextOffset(static_cast<int32_t>(original.size() + kMessageHeaderSize + 4));
    original += std::string(reinterpret_cast<const char*>(h.bytes.data()), kMessageHeaderSize) + "old\r";
  }
  const std::string body(1500, 'b');
  // 100 * (256 + 1500) = 175600 bytes, exactly the messages without the header that is written at
  // the close.
  const int64_t appended = 100 * static_cast<int64_t>(kMessageHeaderSize + body.size());
  // No room at all; room for the first piece written during the visit but
  // not the second; room for every message but not the header at the close.
  for (int64_t room : {int64_t{0}, int64_t{70000}, appended}) {
    SCOPED_TRACE(room);
    TestHost t;
    t.dir.write("SEC04", original);
    testing::FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    Host host = t.hostWith(fs);
    Multitasker mt(t.machine);
    FileError error;
    auto appender = SectionAppender::open(host, mt, "SEC04", &error);
    ASSERT_TRUE(appender);
    // Set only after the open, so the limit bears on the appends and the close and not on opening
    // the section.
    fs.setRoom(room);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) refused = !appender->append(message("new"), body);
    // With room for 175600 bytes all hundred appends succeed and only the close fails. With less,
    // some append has to report the failure.
    EXPECT_EQ(refused, room < appended) << "a failed write is told when it happens";
    EXPECT_FALSE(appender->close());
    EXPECT_EQ(appender->error(), FileError::DiskFull);
    // Lifts the limit before the file is compared; the section must already have been put back by
    // the failed close.
    fs.setRoom(std::nullopt);
    EXPECT_EQ(t.dir.read("SEC04"), original);
  }
}

// The hook comes once, before any appended byte reaches the file; when it
// refuses, nothing appended is written and the section stays as it was.
TEST(SectionAppender, NothingIsWrittenBeforeTheFirstWriteHookAgrees) {
  for (bool agree : {true, false}) {
    SCOPED_TRACE(agree);
    TestHost t;
    t.dir.write("SEC05", sectionHeaderBytes(0, 0));
    Multitasker mt(t.machine);
    FileError error;
    auto appender = SectionAppender::open(t.host(), mt, "SEC05", &error);
    ASSERT_TRUE(appender);
    int calls = 0;
    // The file is read from within the hook, which shows that nothing has reached it at that
    // moment, neither a message nor a changed header.
    appender->beforeFirstWrite([&] {
      ++calls;
      EXPECT_EQ(t.dir.read("SEC05"), sectionHeaderBytes(0, 0));
      return agree;
    });
    bool stored = true;
    // The &= still calls append after a refusal, so the hook gets many chances to be called again;
    // the count below must nevertheless be 1.
    for (int i = 0; i < 100; ++i) stored &= appender->append(message("new"), std::string(1500, 'b'));
    EXPECT_EQ(stored, agree);
    EXPECT_EQ(appender->close(), agree);
    EXPECT_EQ(calls, 1);
    if (agree) {
      Walked w = walk(t, "SEC05");
      EXPECT_EQ(w.messages.size(), 100u);
      EXPECT_EQ(w.header.count, 100);
      EXPECT_EQ(w.end, w.length);
    } else {
      EXPECT_EQ(t.dir.read("SEC05"), sectionHeaderBytes(0, 0));
    }
  }
}

// A missing directory is an error that waiting cannot cure, so it comes back at once, with no wait
// line and no sleep.
TEST(SectionAppender, OtherOpenFailuresAreReturned) {
  TestHost t;
  Multitasker mt(t.machine);
  FileError error = FileError::None;
  auto appender = SectionAppender::open(t.host(), mt, "NODIR\\SEC01", &error);
  EXPECT_FALSE(appender);
  EXPECT_EQ(error, FileError::NotFound);
  EXPECT_TRUE(t.console.out.empty());
  EXPECT_TRUE(t.clock.sleeps.empty());
}

TEST(RewriteHeaderInPlace, WritesBackAndReturns) {
  TestHost t;
  Multitasker mt(t.machine);
  ASSERT_TRUE(appendAll(t, mt, "SEC04", {"one\r", "two\r", "three\r"}));
  OpenResult f = openPlain(t, "SEC04");
  ASSERT_TRUE(f);
  File& file = *f.file;
  // The scanner reads the second message, marks it sent and reads on.
  int64_t second = 8 + 256 + 4;
  MessageHeader h;
  ASSERT_TRUE(file.seek(second));
  ASSERT_EQ(readMessageHeader(file, h), HeaderRead::Whole);
  std::string body(h.bodyLength(), '\0');
  ASSERT_EQ(file.read(body.data(), body.size()), 4);
  // 268 + 256 + 4 = 528, the start of the third message. The rewrite must come back here, or the
  // next read would take the wrong bytes for a header.
  int64_t after = file.tell();
  h.setAttributes(static_cast<uint16_t>(h.attributes() | kAttrExported | kAttrPrivate));
  // Only the 256 header bytes are replaced. Number, offset and body length were read from the file
  // and go back as they were, so the chain of messages stays whole.
  ASSERT_TRUE(rewriteHeaderInPlace(file, second, h));
  EXPECT_EQ(file.tell(), after);
  MessageHeader third;
  ASSERT_EQ(readMessageHeader(file, third), HeaderRead::Whole);
  EXPECT_EQ(third.number(), 3);
  file.close();
  Walked w = walk(t, "SEC04");
  ASSERT_EQ(w.messages.size(), 3u);
  EXPECT_EQ(w.messages[1].attributes(), kAttrExported | kAttrPrivate);
  EXPECT_EQ(w.messages[1].number(), 2);
  EXPECT_EQ(w.bodies[1], "two\r");
}

TEST(ReadMessageHeader, ShortWhenCutShort) {
  TestHost t;
  // One byte less than a message header needs.
  t.dir.write("SEC06", sectionHeaderBytes(1, 1) + std::string(255, 'h'));
  OpenResult f = openPlain(t, "SEC06");
  ASSERT_TRUE(f);
  f.file->seek(8);
  MessageHeader h;
  EXPECT_EQ(readMessageHeader(*f.file, h), HeaderRead::Short);
}

// A read the host fails is never taken for the end of the file: the header
// readers say so, and an appender does not open (nothing is written).
TEST(SectionReaders, AReadErrorIsNoShortFile) {
  // The failing offsets lie in the highest number (0 and 2), in the count (6), in the message
  // header (108) and far beyond the 264 bytes of the file, where no read is disturbed.
  for (int64_t bad : {0, 2, 6, 8 + 100, 100000}) {
    SCOPED_TRACE(bad);
    TestHost t;
    MessageHeader only;
    only.setNumber(3);
    only.setNextOffset(8 + 256);
    const std::string bytes = sectionHeaderBytes(3, 1) +
                              std::string(reinterpret_cast<const char*>(only.bytes.data()), 256);
    t.dir.write("SEC01", bytes);
    testing::FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    fs.failReads("SEC01", bad);
    Host host = t.hostWith(fs);
    OpenResult f = fs.open("SEC01", OpenMode{Access::Read});
    ASSERT_TRUE(f);
    // The section header takes bytes 0 to 7, so a fault from 8 on leaves it readable.
    const bool headerReadable = bad >= 8;
    EXPECT_EQ(readSectionHeader(*f.file).has_value(), headerReadable);
    if (!headerReadable) {
      EXPECT_EQ(f.file->error().code(), EIO);
    }
    const bool allReadable = bad >= static_cast<int64_t>(bytes.size());
    MessageHeader h;
    ASSERT_TRUE(f.file->seek(8));
    EXPECT_EQ(readMessageHeader(*f.file, h), allReadable ? HeaderRead::Whole : HeaderRead::Failed);
    // Closed here so that this handle is not still open on the file when the appender opens it.
    f.file.reset();

    // The appender reads the header and the last message.
    Multitasker mt(t.machine);
    FileError error;
    auto appender = SectionAppender::open(host, mt, "SEC01", &error);
    EXPECT_EQ(appender != nullptr, allReadable);
    if (!allReadable) {
      EXPECT_EQ(error.code(), EIO);
    }
    // Destroyed before the comparison, so anything its end might write would show. An appender
    // that was given no message must leave the file byte for byte as it was.
    appender.reset();
    EXPECT_EQ(t.dir.read("SEC01"), bytes);
  }
}

// ---- exclusive open and the wait for a held file

const char* kWaitLine = "Waiting 10 Seconds for Access to SEC01\n";

// Goes straight to the file system and so fails at once where openExclusive would wait. The file
// stays held as long as the returned handle lives.
OpenResult holdExclusively(TestHost& t, const std::string& name) {
  return t.host().fs.open(name, OpenMode{Access::ReadWrite, Share::DenyReadWrite,
                                         Disposition::OpenExisting});
}

TEST(OpenExclusive, MissingFileIsNotTakenForAHeldOne) {
  TestHost t;
  Multitasker mt(t.machine);
  // Nobody would ever release a file that does not exist, so waiting for it would have no end.
  OpenResult r = openExclusive(t.host(), mt, "SEC01", SectionOpen::Existing);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, FileError::NotFound);
  EXPECT_EQ(t.console.out, "");
  EXPECT_TRUE(t.clock.sleeps.empty());
  EXPECT_FALSE(t.dir.exists("SEC01"));
  // The appenders' variant creates it.
  r = openExclusive(t.host(), mt, "SEC01", SectionOpen::CreateIfMissing);
  EXPECT_TRUE(r);
  EXPECT_TRUE(t.dir.exists("SEC01"));
  EXPECT_EQ(t.console.out, "");
}

TEST(OpenExclusive, VariantsCreateOrEmptyAsAsked) {
  struct Case {
    SectionOpen how;
    bool exists;
    FileError error;
    std::optional<std::string> after;  // the file's bytes afterwards, nullopt: no file
  } cases[] = {
      {SectionOpen::Existing, false, FileError::NotFound, std::nullopt},
      {SectionOpen::Existing, true, FileError::None, "DATA"},
      {SectionOpen::CreateIfMissing, false, FileError::None, ""},
      {SectionOpen::CreateIfMissing, true, FileError::None, "DATA"},
      {SectionOpen::CreateEmpty, false, FileError::None, ""},
      {SectionOpen::CreateEmpty, true, FileError::None, ""},
  };
  for (const Case& c : cases) {
    TestHost t;
    if (c.exists) t.dir.write("SEC01.TMP", "DATA");
    Multitasker mt(t.machine);
    OpenResult r = openExclusive(t.host(), mt, "SEC01.TMP", c.how);
    EXPECT_EQ(r.error, c.error) << static_cast<int>(c.how) << c.exists;
    // The handle is released before the directory is examined from outside.
    r.file.reset();
    EXPECT_EQ(t.dir.exists("SEC01.TMP"), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(t.dir.read("SEC01.TMP"), *c.after) << static_cast<int>(c.how) << c.exists;
    }
    EXPECT_EQ(t.console.out, "");
  }
}

TEST(OpenExclusive, EmptiesAHeldFileOnlyOnceItIsOurs) {
  TestHost t;
  t.dir.write("SEC01.TMP", "HELD");
  OpenResult holder = holdExclusively(t, "SEC01.TMP");
  ASSERT_TRUE(holder);
  std::string seenWhileWaiting;
  // Runs inside the wait: it notes the contents while the other handle still holds the file, then
  // lets go, so the next attempt succeeds.
  t.clock.onSleep = [&] {
    seenWhileWaiting = t.dir.read("SEC01.TMP");
    holder.file.reset();
  };
  Multitasker mt(t.machine);
  OpenResult r = openExclusive(t.host(), mt, "SEC01.TMP", SectionOpen::CreateEmpty);
  ASSERT_TRUE(r);
  // Emptying must follow the successful open. Done any earlier, it would destroy data that the
  // holder is still using.
  EXPECT_EQ(seenWhileWaiting, "HELD");
  EXPECT_EQ(t.console.out, "Waiting 10 Seconds for Access to SEC01.TMP\n");
  EXPECT_EQ(r.file->length(), 0);
}

TEST(OpenExclusive, ExcludesOthersWhileOpen) {
  TestHost t;
  t.dir.write("SEC01", sectionHeaderBytes(0, 0));
  Multitasker mt(t.machine);
  OpenResult mine = openExclusive(t.host(), mt, "SEC01", SectionOpen::Existing);
  ASSERT_TRUE(mine);
  OpenResult other = holdExclusively(t, "SEC01");
  EXPECT_FALSE(other);
  // This is the error that stands for a held file, as against NotFound for a missing one.
  EXPECT_EQ(other.error, FileError::AccessDenied);
}

TEST(OpenExclusive, WaitsInStepsOf10SecondsUntilReleased) {
  for (int releaseAfter : {1, 3}) {
    for (uint16_t kind : {kNoMultitasker, kDesqview}) {
      TestHost t;
      t.dir.write("SEC01", sectionHeaderBytes(3, 3));
      OpenResult holder = holdExclusively(t, "SEC01");
      ASSERT_TRUE(holder);
      int passes = 0;
      t.clock.onSleep = [&] {
        // Releases the file during the chosen sleep, so the attempt after it is the first that can
        // succeed.
        if (++passes == releaseAfter) holder.file.reset();
      };
      Multitasker mt(t.machine);
      mt.setKind(kind);
      OpenResult r = openExclusive(t.host(), mt, "SEC01", SectionOpen::Existing);
      ASSERT_TRUE(r);
      EXPECT_EQ(readSectionHeader(*r.file).value().highest, 3);
      std::string waits;
      for (int i = 0; i < releaseAfter; ++i) waits += kWaitLine;
      EXPECT_EQ(t.console.out, waits);
      EXPECT_EQ(t.clock.sleeps, std::vector<int>(static_cast<std::size_t>(releaseAfter), 10));
      // Each pass of the wait yields to the multitasker: the three INT 15h
      // calls under DESQview, nothing at all without one.
      EXPECT_EQ(t.machine.calls.size(), kind == kDesqview ? 3u * releaseAfter : 0u);
    }
  }
}

// Output that is flushed only on request, as standard output is when it
// goes to a file or a pipe.
class BufferedConsole : public testing::FakeConsole {
 public:
  // Text collects here and reaches out only through flush, so out holds just what a user could
  // have seen.
  void write(std::string_view text) override { pending += text; }
  void flush() override {
    out += pending;
    pending.clear();
  }
  std::string pending;
};

TEST(OpenExclusive, WaitLineIsOutBeforeTheWait) {
  TestHost t;
  t.dir.write("SEC01", sectionHeaderBytes(1, 1));
  OpenResult holder = holdExclusively(t, "SEC01");
  ASSERT_TRUE(holder);
  BufferedConsole console;
  // The same host in all but its console, which is replaced by the buffered one.
  Host host{t.env, t.host().fs, t.clock, console, t.process, t.machine, t.host().paths};
  std::vector<std::string> shownAtSleep;
  t.clock.onSleep = [&] {
    // Notes what has been flushed when each sleep begins. A line flushed only after the sleep
    // would be missing from its snapshot.
    shownAtSleep.push_back(console.out);
    if (shownAtSleep.size() == 2) holder.file.reset();
  };
  Multitasker mt(t.machine);
  OpenResult r = openExclusive(host, mt, "SEC01", SectionOpen::Existing);
  ASSERT_TRUE(r);
  EXPECT_EQ(shownAtSleep,
            (std::vector<std::string>{kWaitLine, std::string(kWaitLine) + kWaitLine}));
}

// Reads one byte from a pipe; false on end or error.
bool readByte(int fd) {
  // Blocks until a byte arrives, or until the last writing end of the pipe is closed.
  char c;
  return ::read(fd, &c, 1) == 1;
}

TEST(OpenExclusive, WaitsForAnotherProcess) {
  TestHost t;
  t.dir.write("SEC01", sectionHeaderBytes(9, 9));
  // One pipe for each direction: through held the child reports that it has the file, through
  // release the parent tells it to let go.
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other program: holds the section file until told to let go.
    OpenResult mine = holdExclusively(t, "SEC01");
    char c = mine ? 'y' : 'n';
    // The child leaves through _exit, so it runs neither the rest of the tests nor the clean-up
    // that belongs to the parent. Exit codes other than 0 tell the parent that a step failed.
    if (::write(held[1], &c, 1) != 1) ::_exit(3);
    readByte(release[0]);
    // Writes only when the child really holds the file; the close is part of the result, and exit
    // code 0 needs all three to succeed.
    bool wrote = mine && mine.file->write("OTHER") && mine.file->close();
    ::_exit(wrote ? 0 : 1);
  }
  ::close(held[1]);
  ::close(release[0]);
  char answer = 0;
  // Waits for the child's report. Without it the parent could open the file first and never have
  // to wait.
  ASSERT_EQ(::read(held[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  int status = -1;
  int passes = 0;
  t.clock.onSleep = [&] {
    // The first pass leaves the file held. The second tells the child to go on and waits for its
    // end, so the file is surely released before the next attempt and the number of passes is
    // always two.
    if (++passes == 2) {
      char go = 'g';
      ASSERT_EQ(::write(release[1], &go, 1), 1);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
  };
  Multitasker mt(t.machine);
  OpenResult r = openExclusive(t.host(), mt, "SEC01", SectionOpen::CreateIfMissing);
  ASSERT_TRUE(r);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(t.console.out, std::string(kWaitLine) + kWaitLine);
  EXPECT_EQ(t.clock.sleeps, (std::vector<int>{10, 10}));
  // What the other program wrote while it held the file is there.
  std::string start(5, '\0');
  // CreateIfMissing must not empty an existing file, so the five bytes the child wrote over the
  // start of the section header are still there.
  ASSERT_EQ(r.file->read(start.data(), 5), 5);
  EXPECT_EQ(start, "OTHER");
  ::close(held[0]);
  ::close(release[1]);
}

}  // namespace
}  // namespace kq
