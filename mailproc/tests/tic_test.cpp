// The TIC run: reading TIC files, folding descriptions, checking area,
// sender, password and CRC, installing, renaming and the notice message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mailproc/jobs.h"
#include "mailproc/kqmail.h"
#include "mailproc/tic.h"
#include "platform/exit.h"
#include "platform/testing/fault_fs.h"
#include "platform/testing/test_host.h"

namespace kq::mail {
namespace {

using kq::testing::TestHost;

std::string rep(char c, std::size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------- folding

struct FoldCase {
  // A case is a list of DESC values in the order they arrive and the lines they must fold into.
  // The order matters, because each value continues on the line the one before it left open.
  const char* name;
  std::vector<std::string> values;
  std::vector<std::string> lines;  // the expected non-trailing lines
};

// ctest and failure messages show the case by its name.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class DescriptionFolding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(DescriptionFolding, FoldsIntoLinesOf56) {
  const FoldCase& c = GetParam();
  TicRecord record;
  // One record takes all values of the case in turn, as it would from several DESC lines, so
  // joining and breaking across values is tested along with folding within one value.
  for (const auto& v : c.values) addDescription(record, v);
  std::vector<std::string> got(record.description.begin(), record.description.end());
  std::vector<std::string> want = c.lines;
  // Fills the expected list with empty strings up to the record's fixed number of lines. The
  // comparison below then also proves that no text strayed into the lines after the expected ones.
  want.resize(kDescriptionLines);
  EXPECT_EQ(got, want);
  // The limit counts the blank that folding leaves behind a continued word, so such a line has to
  // stay within the width with that blank included.
  for (const auto& line : got) EXPECT_LE(line.size(), kDescriptionWidth);
}

// Gives 21 values of 56 characters each, from a line of 'a' to a line of 'u', which is more than
// the description can hold. None has a blank to break at.
std::vector<std::string> twentyFullLines() {
  std::vector<std::string> v;
  for (int i = 0; i < 21; ++i) v.push_back(rep(static_cast<char>('a' + i), 56));
  return v;
}
std::vector<std::string> twentyFullLinesFolded() {
  std::vector<std::string> v{""};  // 56 characters without a blank never fit line 1
  for (int i = 0; i < 19; ++i) v.push_back(rep(static_cast<char>('a' + i), 56));
  return v;
}

// The lengths sit on both sides of the limits. 50 + 1 + 4 = 55 characters break at the blank,
// while 40 + 1 + 13 = 54 stay whole. Text moved to a new line gets a blank after it, so "more"
// follows 24 'b' as a separate word, whereas "abc" and "def" on a first line join to "abcdef".
// When a line already holds 40 characters, its room is 16: 10 'b', the blank and 5 of the 19 'c'
// fill it, and the other 14 'c' start the next line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionFolding,
    ::testing::Values(
        FoldCase{"short", {"abc"}, {"abc"}},
        FoldCase{"two_short_values_run_together", {"abc", "def"}, {"abcdef"}},
        FoldCase{"case_kept", {"Tools for DOS"}, {"Tools for DOS"}},
        FoldCase{"seventy_five_breaks_before_a_word",
                 {rep('a', 50) + " " + rep('b', 24)},
                 {rep('a', 50), rep('b', 24) + " "}},
        FoldCase{"fifty_five_is_cut_at_its_last_blank",
                 {rep('a', 50) + " bcdd"},
                 {rep('a', 50), "bcdd "}},
        FoldCase{"fifty_four_kept_whole",
                 {rep('a', 40) + " " + rep('b', 13)},
                 {rep('a', 40) + " " + rep('b', 13)}},
        FoldCase{"several_blanks_at_the_break",
                 {rep('a', 50) + "    " + rep('b', 10)},
                 {rep('a', 50), rep('b', 10) + " "}},
        FoldCase{"next_value_appended_after_the_blank",
                 {rep('a', 50) + " " + rep('b', 24), "more"},
                 {rep('a', 50), rep('b', 24) + " more"}},
        FoldCase{"no_blank_in_first_55_leaves_line_1_empty",
                 {rep('x', 60)},
                 {"", rep('x', 56), "xxxx "}},
        FoldCase{"one_character_line_takes_55_and_breaks",
                 {"x", rep('a', 30) + " " + rep('b', 30)},
                 {"x" + rep('a', 30), rep('b', 30) + " "}},
        // The rest of a value that does not fit the line's room goes on the
        // next line; it is never dropped while lines remain.
        FoldCase{"rest_after_the_room_continues",
                 {rep('a', 40), rep('b', 10) + " " + rep('c', 19)},
                 {rep('a', 40) + rep('b', 10) + " " + rep('c', 5), rep('c', 14) + " "}},
        FoldCase{"full_line_moves_the_value_on",
                 {rep('a', 40), rep('b', 16), "xyz"},
                 {rep('a', 40) + rep('b', 16), "xyz "}},
        FoldCase{"twenty_lines_at_most", twentyFullLines(), twentyFullLinesFolded()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- parsing

struct ParseCase {
  const char* name;
  std::string content;
  // A function instead of an expected record, so that a case looks just at the fields its text is
  // about.
  std::function<void(const TicRecord&)> check;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class TicParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TicParsing, FillsTheRecord) {
  TestHost th;
  th.dir.write("T.TIC", GetParam().content);
  // The text goes through the host's file system and not straight from memory, so line ends and
  // the end of the file reach the parser as they do in a run.
  auto file = th.host().fs.open("T.TIC", {});
  // Stops the test here when the open fails, because the next line dereferences the file pointer.
  ASSERT_TRUE(file);
  GetParam().check(parseTic(*file.file));
}

// A complete TIC file that serves both the parsing test and a full run. Its size and CRC are those
// of the nine bytes "123456789" that TicRun puts into the inbound directory, so changing either
// side alone makes the run refuse the file. The password is in lower case and must be compared in
// upper case.
const std::string kRealTic =
    "Area utils\r\n"
    "Origin 2:100/5\r\n"
    "From 2:100/5\r\n"
    "To Sysop, 1:100/1\r\n"
    "File kqtools.zip\r\n"
    "Desc Tools for the KQ-BBS board\r\n"
    "Size 9\r\n"
    "Crc CBF43926\r\n"
    "Created by Allfix\r\n"
    "Path 2:100/5 674835787 Tue May 21 14:03:07 1991 UTC\r\n"
    "Seenby 2:100/5\r\n"
    "Seenby 1:100/1\r\n"
    "Pw secret\r\n";

// The long line is built to the character: "Desc " is 5, then 40 + 1 + 34 make 80, so the
// following "File X.ZIP" begins a new piece and is read as a line of its own. A keyword counts by
// its first four characters and its value starts after the next blank, which is why "Areas foo"
// gives FOO and "AREAFOO" gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TicParsing,
    ::testing::Values(
        ParseCase{"real_file_echo_tic", kRealTic,
                  [](const TicRecord& r) {
                    // Area, file name and password are turned to upper case while reading; the
                    // description below keeps its case.
                    EXPECT_EQ(r.area, "UTILS");
                    EXPECT_EQ(r.origin, "2:100/5");
                    EXPECT_EQ(r.sender, "2:100/5");
                    EXPECT_EQ(r.fileName, "KQTOOLS.ZIP");
                    EXPECT_EQ(r.description[0], "Tools for the KQ-BBS board");
                    EXPECT_EQ(r.description[1], "");
                    EXPECT_EQ(r.password, "SECRET");
                    EXPECT_TRUE(r.crcGiven);
                    EXPECT_EQ(r.crc, 0xCBF43926u);
                    EXPECT_TRUE(isComplete(r));
                  }},
        ParseCase{"unterminated_last_line_is_lost", "Area X\r\nOrigin 1:1/1\r\nFrom 1:1/1\r\nDesc hello",
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.area, "X");
                    EXPECT_EQ(r.description[0], "");
                    // The lost DESC line leaves the first description line empty, and that alone
                    // makes a record with area, origin and sender incomplete.
                    EXPECT_FALSE(isComplete(r));
                  }},
        ParseCase{"terminated_last_line_is_used", "Area X\nDesc hello\n",
                  [](const TicRecord& r) { EXPECT_EQ(r.description[0], "hello"); }},
        ParseCase{"long_line_read_in_pieces_of_80",
                  "Desc " + rep('d', 40) + " " + rep('e', 34) + "File X.ZIP\r\n",
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.fileName, "X.ZIP");
                    // The 75 characters after the keyword are folded like any other value: they
                    // break at the blank after 40 characters, and the moved part gets its closing
                    // blank.
                    EXPECT_EQ(r.description[0], rep('d', 40));
                    EXPECT_EQ(r.description[1], rep('e', 34) + " ");
                  }},
        // A piece of 80 characters ends before the end of the file is met.
        ParseCase{"unterminated_piece_of_80_is_used",
                  "File X.ZIP\r\nDesc " + rep('d', 40) + " " + rep('e', 34),
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.description[0], rep('d', 40));
                    EXPECT_EQ(r.description[1], rep('e', 34) + " ");
                  }},
        ParseCase{"keywords_by_four_characters",
                  "Files LONG.ZIP\r\nDescription text\r\nOrigination 1:1/1\r\nFromage 1:2/3\r\n"
                  "Areas foo\r\n",
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.fileName, "LONG.ZIP");
                    EXPECT_EQ(r.description[0], "text");
                    EXPECT_EQ(r.origin, "1:1/1");
                    EXPECT_EQ(r.sender, "1:2/3");
                    EXPECT_EQ(r.area, "FOO");
                  }},
        ParseCase{"value_rule",
                  "FILE   X.ZIP\r\nAREAFOO\r\nDESC  two  blanks \t \r\nORIG\r\nFROM 1:2/3 \x01\r\n",
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.fileName, "X.ZIP");
                    EXPECT_EQ(r.area, "");
                    // Blanks and tabs around the value are removed, but the two blanks inside it
                    // are kept.
                    EXPECT_EQ(r.description[0], "two  blanks");
                    EXPECT_EQ(r.origin, "");
                    // The control character at the end is stripped together with the blank before
                    // it, so it can't reach the address comparison.
                    EXPECT_EQ(r.sender, "1:2/3");
                  }},
        ParseCase{"values_cut_to_their_limits",
                  "FILE ABCDEFGHIJKLMNO\r\nAREA " + rep('A', 45) + "\r\nORIG " + rep('O', 45) +
                      "\r\nFROM " + rep('F', 45) + "\r\n",
                  [](const TicRecord& r) {
                    // Twelve characters are kept, the length of a DOS name of eight, a dot and
                    // three.
                    EXPECT_EQ(r.fileName, "ABCDEFGHIJKL");
                    // Of 45 characters 39 are kept; origin and sender have the same limit.
                    EXPECT_EQ(r.area, rep('A', 39));
                    EXPECT_EQ(r.origin, rep('O', 39));
                    EXPECT_EQ(r.sender, rep('F', 39));
                  }},
        ParseCase{"later_line_replaces_earlier", "AREA A\r\nAREA B\r\nFILE X\r\nFILE Y\r\n",
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.area, "B");
                    EXPECT_EQ(r.fileName, "Y");
                  }},
        ParseCase{"password_and_crc_words",
                  "PWD x\r\nCRCX 1\r\nPw s3cret\r\nCrc 1a2b3c4d\r\n",
                  [](const TicRecord& r) {
                    EXPECT_EQ(r.password, "S3CRET");
                    EXPECT_TRUE(r.crcGiven);
                    EXPECT_EQ(r.crc, 0x1A2B3C4Du);
                  }},
        ParseCase{"crc_that_is_no_number", "CRC 12345G\r\n",
                  [](const TicRecord& r) {
                    // A CRC line with an unreadable value is recorded as given but without a
                    // number. The run can so tell it from a TIC file without a CRC line: the first
                    // is refused, the second is accepted unchecked.
                    EXPECT_TRUE(r.crcGiven);
                    EXPECT_FALSE(r.crc.has_value());
                  }},
        ParseCase{"no_crc_line", "AREA A\r\n",
                  [](const TicRecord& r) { EXPECT_FALSE(r.crcGiven); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- addresses

struct AddressCase {
  const char* name;
  const char* text;
  // The expected numbers. A zone left out of the text is expected as 1, and a missing node as 0.
  uint16_t zone, net, node;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FeedAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(FeedAddress, ReadsZoneNetNode) {
  FeedNode a = readFeedAddress(GetParam().text);
  EXPECT_EQ(a.zone, GetParam().zone);
  EXPECT_EQ(a.net, GetParam().net);
  EXPECT_EQ(a.node, GetParam().node);
}

// A number with no slash after it is a net, so "100" gives net 100 and node 0. The 65535 cases
// fill the 16 bits of a field to its largest value. What follows the node number, a point or a
// domain, has no effect on the three numbers.
INSTANTIATE_TEST_SUITE_P(Cases, FeedAddress,
                         ::testing::Values(AddressCase{"zone_net_node", "2:100/5", 2, 100, 5},
                                           AddressCase{"no_zone_is_zone_1", "100/5", 1, 100, 5},
                                           AddressCase{"point_ignored", "2:100/5.1", 2, 100, 5},
                                           AddressCase{"domain_ignored", "2:100/5@fidonet", 2, 100, 5},
                                           AddressCase{"blanks_skipped", " 3: 200/ 7", 3, 200, 7},
                                           AddressCase{"largest_numbers", "2:65535/65535", 2, 65535, 65535},
                                           AddressCase{"net_only", "100", 1, 100, 0},
                                           AddressCase{"empty", "", 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FEED line of KQMAIL.DEF: the address is read as it always was (blanks
// may stand before each number), and only what follows the node number can
// be the feed's password.
struct FeedLineCase {
  const char* name;
  const char* line;
  // The expected node with its password, which is an empty string when the line has none.
  FeedNode feed;
};

class FeedLine : public ::testing::TestWithParam<FeedLineCase> {};

TEST_P(FeedLine, ReadsAddressThenPassword) {
  TestHost th;
  // The nine lines in front of AREA are read by position, so the AREA block has to stay the tenth
  // line. The line under test is added as the block's last line.
  th.dir.write("KQMAIL.DEF", "CFG\r\nIN\r\nOUT\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\n"
                             "NONE\r\nAREA\r\nNAME UTILS\r\n" + std::string(GetParam().line) + "\r\n");
  MailContext ctx(th.host());
  readDefinitions(ctx, "KQMAIL.DEF");
  // Both counts are asserted before indexing; a FEED line that was not taken as a feed would
  // otherwise make the test read past the end of a vector.
  ASSERT_EQ(ctx.areas.size(), 1u);
  ASSERT_EQ(ctx.areas[0].feeds.size(), 1u);
  const FeedNode& got = ctx.areas[0].feeds[0];
  const FeedNode& want = GetParam().feed;
  EXPECT_EQ(got.zone, want.zone);
  EXPECT_EQ(got.net, want.net);
  EXPECT_EQ(got.node, want.node);
  EXPECT_EQ(got.password, want.password);
}

// The hard part is where the address ends. In "2:100/ 5" the 5 is the node although a blank
// precedes it, while in "2:100/5 123" the node is already read and 123 is the password. A colon or
// slash after that point belongs to the password, as in "100/5 A:B/C", and a point such as ".1" is
// skipped before the password is looked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedLine,
    ::testing::Values(
        FeedLineCase{"plain", "FEED 2:100/5", {2, 100, 5, ""}},
        FeedLineCase{"blank_after_colon", "FEED 2: 100/5", {2, 100, 5, ""}},
        FeedLineCase{"blank_after_slash", "FEED 2:100/ 5", {2, 100, 5, ""}},
        FeedLineCase{"blank_before_slash", "FEED 2:100 /5", {2, 100, 5, ""}},
        FeedLineCase{"tab_after_slash", "FEED 2:100/\t5 PW", {2, 100, 5, "PW"}},
        FeedLineCase{"trailing_blanks", "FEED 2:100/5  ", {2, 100, 5, ""}},
        FeedLineCase{"password", "FEED 2:100/5 secret", {2, 100, 5, "SECRET"}},
        FeedLineCase{"password_of_digits", "FEED 2:100/5 123", {2, 100, 5, "123"}},
        FeedLineCase{"password_with_colon_and_slash", "FEED 100/5 A:B/C", {1, 100, 5, "A:B/C"}},
        FeedLineCase{"point_then_password", "FEED 2:100/5.1 PW", {2, 100, 5, "PW"}},
        FeedLineCase{"domain", "FEED 2:100/5@fidonet", {2, 100, 5, ""}},
        FeedLineCase{"no_node", "FEED 1:300", {1, 300, 0, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the run

// A board on drive C: inbound C:\IN\, file area UTILS in C:\FILES\UTIL with
// listing C:\BBS\DIR3 and notices in section 5.
class TicRun : public ::testing::Test {
 protected:
  TicRun() : ctx(th.host()) {
    // The month counts from 0, so 4 is May. The listing entry and the notice are compared with
    // this exact time.
    th.clock.setLocal(1991, 4, 21, 14, 3, 7);  // Tue May 21 14:03:07 1991
    // Maps drive C: onto the test's own directory, so C:\FILES\UTIL in the settings and FILES/UTIL
    // in the checks are the same place.
    th.env.set("KQ_DRIVE_C", th.dir.path());
    ctx.config.listingPath = "C:\\BBS\\";
    ctx.config.sectionPrefix = "C:\\BBS\\MSGS\\";
    FileEchoArea utils;
    utils.name = "UTILS";
    utils.path = "C:\\FILES\\UTIL";
    utils.dir = 3;
    utils.sec = 5;
    // The one feed has an empty password, which accepts a TIC file with or without a PW line.
    // Tests that need the password check set it first.
    utils.feeds = {FeedNode{2, 100, 5, ""}};
    ctx.areas = {utils};
    std::filesystem::create_directories(th.dir / "FILES/UTIL");
    std::filesystem::create_directories(th.dir / "BBS/MSGS");
    th.dir.write("BBS/DIR3", kListing);
    th.dir.write("IN/KQTOOLS.ZIP", "123456789");  // CRC-32 CBF43926
  }

  // Writes a TIC file into the inbound directory, replacing one of the same name. Tests that use
  // leftWaiting() must keep the default name, since that is the one it looks for.
  void tic(const std::string& text, const std::string& name = "KQTOOLS.TIC") {
    th.dir.write("IN/" + name, text);
  }
  void run() { ticRun(ctx, "C:\\IN\\"); }
  // True when the run changed nothing: both inbound files are still there, nothing was installed,
  // the listing is the same byte for byte and no notice section was made. A test that creates
  // SEC05 itself can't use this check.
  bool leftWaiting() const {
    return th.dir.exists("IN/KQTOOLS.TIC") && th.dir.exists("IN/KQTOOLS.ZIP") &&
           !th.dir.exists("FILES/UTIL/KQTOOLS.ZIP") && th.dir.read("BBS/DIR3") == kListing &&
           !th.dir.exists("BBS/MSGS/SEC05");
  }

  static constexpr const char* kListing = "Utilities\r\n:\r\n   OLD.ZIP\r\n";
  // Must stay declared before ctx: members are built in this order, and ctx is built from the host
  // that th provides.
  TestHost th;
  MailContext ctx;
};

// Builds one listing entry as the run writes it. The caller pads the name to 12 characters. The
// nine-byte file shows as 1K, and the date is expected with just the first three digits of its
// year, 199.
std::string entryFor(const std::string& paddedName, const std::string& desc) {
  return "   " + paddedName + "    1K   Uploaded Tue May 21 14:03:07 199\r\n" +
         "                        " + desc + "\r\n" +
         "                        Received From 2:100/5\r\n\r\n";
}

// Four bytes with the lowest first, whatever the byte order of the machine running the test:
// 0x1A2B3C4D becomes 4D 3C 2B 1A.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Overwrites bytes in place, taking out as many as it puts in, so the fixed offsets after them do
// not shift. The bytes must fit before the end of s, or the string grows.
void put(std::string& s, std::size_t at, const std::string& bytes) { s.replace(at, bytes.size(), bytes); }

TEST_F(TicRun, InstallsListsRenamesAndAnnounces) {
  tic(kRealTic);
  // With a password on the feed, the PW line of the TIC file has to match for the rest of this
  // test to happen at all.
  ctx.areas[0].feeds[0].password = "SECRET";
  run();

  EXPECT_EQ(th.console.out,
            "File KQTOOLS.ZIP Moved to directory C:\\FILES\\UTIL\n"
            "Processing file C:\\BBS\\DIR3\n");
  EXPECT_TRUE(th.console.errors.empty());
  EXPECT_EQ(th.dir.read("FILES/UTIL/KQTOOLS.ZIP"), "123456789");
  EXPECT_FALSE(th.dir.exists("IN/KQTOOLS.ZIP"));
  EXPECT_FALSE(th.dir.exists("IN/KQTOOLS.TIC"));
  EXPECT_EQ(th.dir.read("IN/KQTOOLS.INS"), kRealTic);
  // The new entry belongs directly below the ":" line and above the older entries.
  EXPECT_EQ(th.dir.read("BBS/DIR3"), "Utilities\r\n:\r\n" +
                                         entryFor("KQTOOLS.ZIP ", "Tools for the KQ-BBS board") +
                                         "   OLD.ZIP\r\n");
  // No temporary copy of the listing may be left over once the new one is in place.
  EXPECT_FALSE(th.dir.exists("BBS/DIR3.TMP"));

  // The notice, byte for byte: section header 1, 1, then the message.
  const std::string text =
      "The file KQTOOLS.ZIP was Received for area UTILS from 2:100/5\r"
      "File Description: Tools for the KQ-BBS board\r";
  // Starts as 256 zero bytes, so whatever is not filled in below is expected to be zero in the
  // file too.
  std::string header(256, '\0');
  put(header, 0, le32(1));
  // The length of 25 takes in the line feed that ends the time text.
  put(header, 8, std::string("Tue May 21 14:03:07 1991\n", 25));
  put(header, 56, "KQTOOLS.ZIP");
  put(header, 128, "KQMAIL");
  put(header, 164, "ALL");
  // The position in the section file just after this message: 8 bytes of section header, 256 of
  // message header and the text. With 107 characters of text that is 371.
  put(header, 204, le32(8 + 256 + static_cast<uint32_t>(text.size())));
  // The length of the text in two bytes, low byte first. The high byte is fixed at 0, so this
  // holds for texts under 256 characters; here it is 107.
  put(header, 212, std::string{static_cast<char>(text.size()), 0});
  // The braces make a string of exactly these two bytes; parentheses would take the pair as a
  // count and a character.
  put(header, 214, std::string{0x0C, 0});
  EXPECT_EQ(th.dir.read("BBS/MSGS/SEC05"), le32(1) + le32(1) + header + text);
}

TEST_F(TicRun, NoticeCarriesEveryDescriptionLineAndNumbersOn) {
  // A section with messages already: the notice takes the next number.
  th.dir.write("BBS/MSGS/SEC05", le32(7) + le32(3));
  tic("AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE KQTOOLS.ZIP\r\n"
      "DESC " + rep('a', 50) + " " + rep('b', 20) + "\r\nDESC end\r\n");
  run();
  const std::string section = th.dir.read("BBS/MSGS/SEC05");
  // Without a complete header the substr calls below could start past the end and throw.
  ASSERT_GT(section.size(), 8u + 256u);
  // Both numbers of the section header go up by one, 7 to 8 and 3 to 4. The message itself takes
  // the first of them, 8, as its number.
  EXPECT_EQ(section.substr(0, 8), le32(8) + le32(4));
  EXPECT_EQ(section.substr(8, 4), le32(8));
  // The second description line is indented by 18 blanks, the length of "File Description: ", so
  // it stands below the first.
  EXPECT_EQ(section.substr(8 + 256),
            "The file KQTOOLS.ZIP was Received for area UTILS from 2:100/5\r"
            "File Description: " + rep('a', 50) + "\r" +
            std::string(18, ' ') + rep('b', 20) + " end\r");
}

struct WaitCase {
  const char* name;
  std::string tic;
  // Changes the board after the fixture has set it up and before the run; it may be empty.
  std::function<void(MailContext&)> setup;
  const char* out;          // expected standard output
  const char* errorWord;    // a word the stderr line must hold, or nullptr for none
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class TicLeftWaiting : public TicRun, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(TicLeftWaiting, LeavesTicAndFileWhereTheyAre) {
  const WaitCase& c = GetParam();
  // An empty std::function throws when called, so cases without a setup have to be skipped here.
  if (c.setup) c.setup(ctx);
  tic(c.tic);
  run();
  EXPECT_TRUE(leftWaiting());
  EXPECT_EQ(th.console.out, c.out);
  if (c.errorWord) {
    // Exactly one line is allowed. The assert also guards the index in the line below.
    ASSERT_EQ(th.console.errors.size(), 1u);
    EXPECT_NE(th.console.errors[0].find(c.errorWord), std::string::npos) << th.console.errors[0];
  } else {
    EXPECT_TRUE(th.console.errors.empty());
  }
  // Passwords are never shown.
  for (const auto& e : th.console.errors) {
    // SECRET is the feed's password and WRONG the one the TIC file gives, so neither side of a
    // failed comparison may appear in the error line.
    EXPECT_EQ(e.find("SECRET"), std::string::npos);
    EXPECT_EQ(e.find("WRONG"), std::string::npos);
  }
}

// Has no FROM line, so each test adds the sender it needs; used as it stands, it is an incomplete
// TIC file.
const std::string kHead = "AREA UTILS\r\nORIGIN 2:100/5\r\nFILE KQTOOLS.ZIP\r\nDESC Tools\r\n";
auto withPassword = [](MailContext& ctx) { ctx.areas[0].feeds[0].password = "SECRET"; };

// The expected output depends on how far a TIC file gets. An incomplete one, an unknown area or a
// sender that is no feed is passed over without a word. A wrong password or CRC gives one error
// line, and a file that can't be found gives a line on standard output. The value of 60 'x' counts
// as incomplete because folding it leaves the first description line empty. "FROM 100/5" means
// zone 1 and so does not match the feed in zone 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TicLeftWaiting,
    ::testing::Values(
        WaitCase{"no_origin", "AREA UTILS\r\nFROM 2:100/5\r\nFILE KQTOOLS.ZIP\r\nDESC d\r\n", {}, "",
                 nullptr},
        WaitCase{"no_sender", kHead, {}, "", nullptr},
        WaitCase{"no_area", "ORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE KQTOOLS.ZIP\r\nDESC d\r\n", {},
                 "", nullptr},
        WaitCase{"description_lost_on_the_unterminated_last_line",
                 "AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE KQTOOLS.ZIP\r\nDESC d", {}, "",
                 nullptr},
        WaitCase{"first_description_without_a_blank",
                 "AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE KQTOOLS.ZIP\r\nDESC " +
                     rep('x', 60) + "\r\n",
                 {}, "", nullptr},
        WaitCase{"unknown_area", "AREA GAMES\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nDESC d\r\n", {}, "",
                 nullptr},
        WaitCase{"sender_not_a_feed", kHead + "FROM 2:100/6\r\n", {}, "", nullptr},
        WaitCase{"sender_without_zone_is_zone_1", kHead + "FROM 100/5\r\n", {}, "", nullptr},
        WaitCase{"area_without_feeds", kHead + "FROM 2:100/5\r\n",
                 [](MailContext& ctx) { ctx.areas[0].feeds.clear(); }, "", nullptr},
        WaitCase{"wrong_password", kHead + "FROM 2:100/5\r\nPW WRONG\r\n", withPassword, "", "PW"},
        WaitCase{"missing_password", kHead + "FROM 2:100/5\r\n", withPassword, "", "PW"},
        WaitCase{"crc_mismatch", kHead + "FROM 2:100/5\r\nCRC 12345678\r\n", {}, "", "CRC"},
        WaitCase{"crc_unreadable", kHead + "FROM 2:100/5\r\nCRC XYZ\r\n", {}, "", "CRC"},
        WaitCase{"no_file_line", "AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nDESC d\r\n", {},
                 "File  Could not be Found!\n", nullptr},
        WaitCase{"file_absent",
                 "AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE NOTHERE.ZIP\r\nDESC d\r\n",
                 {}, "File NOTHERE.ZIP Could not be Found!\n", nullptr},
        WaitCase{"move_fails", kHead + "FROM 2:100/5\r\n",
                 [](MailContext& ctx) { ctx.areas[0].path = "C:\\FILES\\NOWHERE"; },
                 "Unable to MOVE File-Is the MOVE program in this directory?\n", "NOWHERE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FILE name that is not plain is never opened or moved, even when a file
// of that name exists outside the inbound directory.
TEST_F(TicRun, NamesThatAreNotPlainAreNotFound) {
  // These three files really exist where the names below lead, so "not found" has to come from the
  // look of the name and not from a missing file.
  th.dir.write("EVIL.ZIP", "outside");
  th.dir.write("IN/.HIDDEN", "hidden");
  th.dir.write("IN/KQ ZIP", "blank");
  // Each name has at most 12 characters and no lower case, so it comes through the parser
  // unchanged and the message can be compared with it as written.
  for (const char* name : {"..\\EVIL.ZIP", "../EVIL.ZIP", "C:EVIL.ZIP", "C:\\EVIL.ZIP", "..",
                           ".HIDDEN", "KQ ZIP", "*.ZIP", "KQTOOLS.?IP"}) {
    SCOPED_TRACE(name);
    // The output is compared whole, so the line from the name before has to go first.
    th.console.out.clear();
    tic("AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nDESC d\r\nFILE " + std::string(name) +
        "\r\n");
    run();
    EXPECT_EQ(th.console.out, "File " + std::string(name) + " Could not be Found!\n");
    EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.TIC"));
  }
  EXPECT_EQ(th.dir.read("EVIL.ZIP"), "outside");
  EXPECT_TRUE(th.dir.exists("IN/.HIDDEN"));
  EXPECT_TRUE(th.dir.exists("IN/KQ ZIP"));
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.ZIP"));
  EXPECT_TRUE(std::filesystem::is_empty(th.dir / "FILES/UTIL"));
  EXPECT_EQ(th.dir.read("BBS/DIR3"), kListing);
}

struct FeedCase {
  const char* name;
  const char* from;
  FeedNode feed;
  // A null pointer leaves the PW line out altogether, which is a different case from a PW line
  // with a wrong value.
  const char* pw;  // the TIC file's PW line, or nullptr for none
  bool accepted;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class TicFeedCheck : public TicRun, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(TicFeedCheck, AcceptsOnlyFeedNodes) {
  const FeedCase& c = GetParam();
  // The feed under test stands second, behind one that never matches, so the run has to search the
  // whole list and not stop at the first feed.
  ctx.areas[0].feeds = {FeedNode{3, 300, 3, ""}, c.feed};
  std::string text = kHead + "FROM " + c.from + "\r\n";
  if (c.pw) text += std::string("PW ") + c.pw + "\r\n";
  tic(text);
  run();
  // Installing the file and renaming the TIC file go together: both happen for an accepted sender
  // and neither for a refused one.
  EXPECT_EQ(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP"), c.accepted);
  EXPECT_EQ(th.dir.exists("IN/KQTOOLS.INS"), c.accepted);
}

// Zone, net and node all have to match, and a zone left out means 1 and not the zone of the feed.
// "SECRE" shows that the whole password is compared and not just its beginning. A feed without a
// password takes any PW line.
INSTANTIATE_TEST_SUITE_P(
    Cases, TicFeedCheck,
    ::testing::Values(
        FeedCase{"same_address", "2:100/5", {2, 100, 5, ""}, nullptr, true},
        FeedCase{"zone_left_out_is_one", "100/5", {1, 100, 5, ""}, nullptr, true},
        FeedCase{"zone_left_out_is_not_two", "100/5", {2, 100, 5, ""}, nullptr, false},
        FeedCase{"other_zone", "2:100/5", {1, 100, 5, ""}, nullptr, false},
        FeedCase{"other_node", "2:100/50", {2, 100, 5, ""}, nullptr, false},
        FeedCase{"point_zero_is_the_node", "2:100/5.0", {2, 100, 5, ""}, nullptr, true},
        FeedCase{"any_pw_without_feed_password", "2:100/5", {2, 100, 5, ""}, "ANYTHING", true},
        FeedCase{"password_in_other_case", "2:100/5", {2, 100, 5, "SECRET"}, "secret", true},
        FeedCase{"wrong_password", "2:100/5", {2, 100, 5, "SECRET"}, "SECRE", false},
        FeedCase{"password_missing", "2:100/5", {2, 100, 5, "SECRET"}, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TicRun, SecZeroInstallsWithoutNotice) {
  // Section 0 means no notices for this area; the message directory must stay empty, with no SEC00
  // file either.
  ctx.areas[0].sec = 0;
  tic(kHead + "FROM 2:100/5\r\n");
  run();
  EXPECT_TRUE(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP"));
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.INS"));
  EXPECT_TRUE(std::filesystem::is_empty(th.dir / "BBS/MSGS"));
}

TEST_F(TicRun, ExistingInsKeepsTheTicForTheNextRun) {
  // The name the TIC file would get is already taken. The earlier file must not be overwritten, so
  // the rename can't take place.
  th.dir.write("IN/KQTOOLS.INS", "an earlier one");
  tic(kHead + "FROM 2:100/5\r\n");
  run();
  EXPECT_TRUE(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP"));
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.TIC"));
  EXPECT_EQ(th.dir.read("IN/KQTOOLS.INS"), "an earlier one");
  EXPECT_TRUE(th.dir.exists("BBS/MSGS/SEC05"));  // the notice is written all the same

  th.console.out.clear();
  // The TIC file is met again, but the file it names has already left the inbound directory. The
  // run therefore reports it as missing and neither installs nor announces it a second time.
  run();
  EXPECT_EQ(th.console.out, "File KQTOOLS.ZIP Could not be Found!\n");
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.TIC"));
}

TEST_F(TicRun, FirstAreaOfTheNameCounts) {
  FileEchoArea second = ctx.areas[0];
  second.path = "C:\\FILES\\OTHER";
  std::filesystem::create_directories(th.dir / "FILES/OTHER");
  // The second area of the same name would accept this sender. The file may still not go there,
  // because the search by name ends at the first match.
  ctx.areas[0].feeds.clear();  // the first refuses the sender
  ctx.areas.push_back(second);
  tic(kHead + "FROM 2:100/5\r\n");
  run();
  EXPECT_TRUE(leftWaiting());
  EXPECT_TRUE(std::filesystem::is_empty(th.dir / "FILES/OTHER"));
}

// Refuses to open one file, as the host does a file we may not read.
class RefusingFileSystem : public kq::testing::ForwardingFileSystem {
 public:
  // Keeps its own copy of the refused path; all other calls go on to base, which has to outlive
  // this object.
  RefusingFileSystem(FileSystem& base, std::string refused)
      : ForwardingFileSystem(base), refused_(std::move(refused)) {}
  // The path is compared as text, so it must be spelled just as the run spells it: the inbound
  // directory with its backslash, then the file name.
  OpenResult open(std::string_view p, OpenMode m) override {
    if (p == refused_) return {nullptr, FileError::NoPermission};
    return ForwardingFileSystem::open(p, m);
  }

 private:
  std::string refused_;
};

// Only regular files are TIC files: a directory, a link (here to a TIC file
// outside the inbound directory, naming a file there) and a pipe under a
// TIC name are passed over with a line each; one that cannot be opened gets
// its line and stays; none of them holds back the TIC file after them.
TEST_F(TicRun, WhatIsNotAReadableTicFileIsPassedOver) {
  std::filesystem::create_directories(th.dir / "IN/A.TIC");
  th.dir.write("OUTSIDE.TIC", "AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE SECOND.ZIP\r\nDESC x\r\n");
  th.dir.write("IN/SECOND.ZIP", "2");
  // A link target is taken relative to the link's own directory, so this leads from IN up to the
  // OUTSIDE.TIC written above.
  std::filesystem::create_symlink("../OUTSIDE.TIC", th.dir / "IN/B.TIC");
  // Opening a pipe that has no writer normally blocks, so a run that tried to read this one could
  // hang instead of failing.
  ASSERT_EQ(::mkfifo((th.dir / "IN/C.TIC").c_str(), 0644), 0);
  tic(kHead + "FROM 2:100/5\r\n", "D.TIC");
  tic(kHead + "FROM 2:100/5\r\n", "E.TIC");
  RefusingFileSystem fs(th.host().fs, "C:\\IN\\D.TIC");
  Host& t = th.host();
  // The same host with just the file system exchanged, so output, clock and the rest still land in
  // th, where the checks look.
  Host host{t.env, fs, t.clock, t.console, t.process, t.machine, t.paths};
  // ctx is tied to the host of the fixture and would go around the refusing file system; a second
  // context takes over its settings and areas.
  MailContext refusing(host);
  refusing.config = ctx.config;
  refusing.areas = ctx.areas;
  ticRun(refusing, "C:\\IN\\");
  EXPECT_NE(th.console.out.find("Unable to open TIC file C:\\IN\\D.TIC\n"), std::string::npos) << th.console.out;
  EXPECT_TRUE(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP"));
  EXPECT_TRUE(th.dir.exists("IN/E.INS"));
  // SECOND.ZIP is named just by the TIC file behind the link, so finding it installed would mean
  // that the link was followed.
  EXPECT_FALSE(th.dir.exists("FILES/UTIL/SECOND.ZIP"));
  for (const char* left : {"IN/A.TIC", "IN/B.TIC", "IN/C.TIC", "IN/D.TIC", "IN/SECOND.ZIP"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(th.dir / left))) << left;
  // Compared whole and in order: one line for each name, in alphabetical order, and none for
  // E.TIC.
  const std::vector<std::string> want = {
      "kqmail: C:\\IN\\A.TIC is a directory; left as it is",
      "kqmail: C:\\IN\\B.TIC is a symbolic link; left as it is",
      "kqmail: C:\\IN\\C.TIC is not a regular file; left as it is",
      "kqmail: C:\\IN\\D.TIC: permission denied; left for the sysop"};
  EXPECT_EQ(th.console.errors, want);
}

// A file named by a TIC file is installed only when it is a regular file:
// a link would put what it points to into the file area.
TEST_F(TicRun, AReceivedLinkIsNeverInstalled) {
  // The fixture has already put a regular file under this name, and a link can't be created over
  // it.
  std::filesystem::remove(th.dir / "IN/KQTOOLS.ZIP");
  th.dir.write("SECRET", "not for callers");
  std::filesystem::create_symlink("../SECRET", th.dir / "IN/KQTOOLS.ZIP");
  tic(kHead + "FROM 2:100/5\r\n");
  run();
  EXPECT_EQ(th.console.out, "File KQTOOLS.ZIP Could not be Found!\n");
  // symlink_status looks at the name itself. A moved link whose target no longer resolves would
  // pass unnoticed with a plain exists().
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(th.dir / "FILES/UTIL/KQTOOLS.ZIP")));
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.TIC"));
}

TEST_F(TicRun, HandlesEveryTicFileInTurn) {
  th.dir.write("IN/SECOND.ZIP", "2");
  // The extension is recognised in either case. The new name keeps the first part as it is
  // written, so a.tic becomes a.INS.
  tic(kHead + "FROM 2:100/5\r\n", "a.tic");
  tic("AREA UTILS\r\nORIGIN 2:100/5\r\nFROM 2:100/5\r\nFILE SECOND.ZIP\r\nDESC Two\r\n", "b.TIC");
  run();
  EXPECT_TRUE(th.dir.exists("IN/a.INS"));
  EXPECT_TRUE(th.dir.exists("IN/b.INS"));
  // Newest first: the second file's entry above the first's.
  const std::string listing = th.dir.read("BBS/DIR3");
  EXPECT_LT(listing.find("SECOND.ZIP"), listing.find("KQTOOLS.ZIP"));
  // Two notices went into one section: the last number is 2 and there are 2 messages.
  EXPECT_EQ(th.dir.read("BBS/MSGS/SEC05").substr(0, 8), le32(2) + le32(2));
}

TEST_F(TicRun, HeldSectionIsWaitedFor) {
  // The section has to exist before it can be held with OpenExisting. It is empty, so the notice
  // must also start its header from nothing, as the last check shows.
  th.dir.write("BBS/MSGS/SEC05", "");
  auto held = th.host().fs.open("C:\\BBS\\MSGS\\SEC05",
                                {Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting});
  ASSERT_TRUE(held);
  // The first wait closes the holding file, so the next attempt gets the section. Without this
  // nothing in the test would ever release it.
  th.clock.onSleep = [&] { held.file.reset(); };
  tic(kHead + "FROM 2:100/5\r\n");
  run();
  EXPECT_NE(th.console.out.find("Waiting 10 Seconds for Access to C:\\BBS\\MSGS\\SEC05\n"),
            std::string::npos);
  // Exactly one wait of ten seconds: the run tries again after it and stops waiting as soon as the
  // open succeeds.
  EXPECT_EQ(th.clock.sleeps, std::vector<int>{10});
  EXPECT_EQ(th.dir.read("BBS/MSGS/SEC05").substr(0, 8), le32(1) + le32(1));
}

// Under DoubleDOS the notice gives time away after its file operations;
// without a multitasker no interrupt is made at all.
TEST_F(TicRun, YieldsOnlyUnderAMultitasker) {
  for (uint16_t kind : {kNoMultitasker, kDoubleDos}) {
    SCOPED_TRACE(kind);
    // Each round counts its own interrupts, so those of the previous round have to be cleared.
    th.machine.calls.clear();
    ctx.mt.setKind(kind);
    // The first round moved the file away, so it is put back for each round. In the second round
    // it is installed over the copy from the first.
    th.dir.write("IN/KQTOOLS.ZIP", "123456789");
    tic(kHead + "FROM 2:100/5\r\n");
    run();
    ASSERT_TRUE(th.dir.exists("IN/KQTOOLS.INS"));
    // A leftover KQTOOLS.INS would block the rename in the next round, and its presence would no
    // longer prove that round's success.
    std::filesystem::remove(th.dir / "IN/KQTOOLS.INS");
    std::size_t yields = 0;
    for (const auto& call : th.machine.calls) {
      // Interrupt 21h with EE03 in AX is the call counted as giving time away.
      if (call.number == 0x21 && call.in.ax == 0xEE03) ++yields;
    }
    // Compares two truths: no yields exactly when there is no multitasker. The exact number under
    // DoubleDOS is left open.
    EXPECT_EQ(yields == 0, kind == kNoMultitasker) << yields;
    EXPECT_EQ(th.machine.calls.empty(), kind == kNoMultitasker);
  }
}

// A power cut right after the run keeps what the run did: the installed
// file, its listing, the TIC file's new name and the notice.
TEST_F(TicRun, WhatTheRunDidSurvivesAPowerCut) {
  tic(kHead + "FROM 2:100/5\r\n");
  {
    // Lies over the real file system for this run alone, which is why the run needs its own host
    // and context. The block closes them before the results are read straight from the directory.
    kq::testing::FaultInjectionFileSystem fs(th.host().fs, th.dir.path());
    Host h = th.hostWith(fs);
    MailContext c(h);
    c.config = ctx.config;
    c.areas = ctx.areas;
    ticRun(c, "C:\\IN\\");
    fs.powerCut();
    fs.revive();
  }
  // Compares the content and not just the name, since a file can keep its name in a power cut and
  // still lose its data.
  EXPECT_EQ(th.dir.read("FILES/UTIL/KQTOOLS.ZIP"), "123456789");
  EXPECT_FALSE(th.dir.exists("IN/KQTOOLS.ZIP"));
  EXPECT_FALSE(th.dir.exists("IN/KQTOOLS.TIC"));
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.INS"));
  // The expected entry is not spelled out here; it is enough that the listing is no longer the old
  // one.
  EXPECT_NE(th.dir.read("BBS/DIR3"), kListing);
  ASSERT_TRUE(th.dir.exists("BBS/MSGS/SEC05"));
  EXPECT_EQ(th.dir.read("BBS/MSGS/SEC05").substr(0, 8), le32(1) + le32(1));
}

TEST_F(TicRun, UnopenableSectionEndsTheProgram) {
  // The directory does not exist, so unlike a section held by another program this one can't be
  // opened by waiting.
  ctx.config.sectionPrefix = "C:\\NOSUCH\\DIR\\";
  tic(kHead + "FROM 2:100/5\r\n");
  try {
    run();
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    // The end of the program arrives as an exception carrying the exit code, so the test itself
    // goes on and can look at what was left behind.
    EXPECT_EQ(e.code, 2);
  }
  EXPECT_NE(th.console.out.find("Unable to Open C:\\NOSUCH\\DIR\\SEC05 - Abort\n"), std::string::npos);
  // The TIC file is renamed before the notice is written. Ending the program at the notice
  // therefore does not leave it to be handled again.
  EXPECT_TRUE(th.dir.exists("IN/KQTOOLS.INS"));
}

}  // namespace
}  // namespace kq::mail

namespace kq::mail {
namespace {

// The whole road: KQMAIL -U reads the file echo areas from KQMAIL.DEF,
// FEED passwords included, and its TIC run installs what they accept.
struct PwCase {
  const char* name;
  const char* pw;  // the TIC file's PW line; the FEED's password is "Secret"
  bool installs;
};

void PrintTo(const PwCase& c, std::ostream* os) { *os << c.name; }

class UnpackRunTic : public ::testing::TestWithParam<PwCase> {};

TEST_P(UnpackRunTic, InstallsWhatTheDefinitionsAccept) {
  TestHost th;
  th.env.set("KQ_DRIVE_C", th.dir.path());
  std::string config;
  for (int line = 1; line <= 976; ++line) {
    config += line == 497 ? "C:\\BBS\\MSGS\\" : line == 499 ? "C:\\BBS\\" : "0";
    config += "\r\n";
  }
  th.dir.write("KQ-BBS.CFG", config);
  // The same layout as in the FEED tests, nine lines and then the AREA block. The password is in
  // mixed case, so it has to be brought to upper case when read for "SECRET" and "secret" both to
  // match.
  th.dir.write("KQMAIL.DEF",
               "C:\\KQ-BBS.CFG\r\nC:\\IN\r\nC:\\OUT\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\nNONE\r\n"
               "NONE\r\nAREA\r\nNAME UTILS\r\nPATH C:\\FILES\\UTIL\r\nDIR 3\r\nSEC 5\r\n"
               "FEED 2:100/5 Secret\r\n");
  std::filesystem::create_directories(th.dir / "FILES/UTIL");
  std::filesystem::create_directories(th.dir / "BBS/MSGS");
  std::filesystem::create_directories(th.dir / "OUT");
  // A listing with nothing but its ":" line, the place below which new entries are put.
  th.dir.write("BBS/DIR3", ":\r\n");
  th.dir.write("IN/KQTOOLS.ZIP", "123456789");
  th.dir.write("IN/KQTOOLS.TIC", "Area UTILS\r\nOrigin 2:100/5\r\nFrom 2:100/5\r\nFile KQTOOLS.ZIP\r\n"
                                 "Desc Tools\r\nCrc CBF43926\r\nPw " +
                                     std::string(GetParam().pw) + "\r\n");
  // The exit code is 0 for the wrong password as well: a refused TIC file is left waiting and does
  // not make the run fail.
  EXPECT_EQ(kq::testing::runProgram(run, th.host(), {"C:\\KQMAIL.EXE", "-U"}), 0);
  EXPECT_EQ(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP"), GetParam().installs);
  EXPECT_EQ(th.dir.exists("IN/KQTOOLS.INS"), GetParam().installs);
  // The notice goes with the installation, so a refused file is not announced either.
  EXPECT_EQ(th.dir.exists("BBS/MSGS/SEC05"), GetParam().installs);
  EXPECT_NE(th.console.out.find("\nKQMAIL Completion.\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackRunTic,
                         ::testing::Values(PwCase{"upper_case", "SECRET", true},
                                           PwCase{"lower_case", "secret", true},
                                           PwCase{"wrong", "WRONG", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::mail
