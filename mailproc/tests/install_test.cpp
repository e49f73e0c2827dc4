// Installing received files: plain names, sizes, the listing entry, the
// listing update with its separator rule, the move and its replacement of an
// older file, the date stamp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "mailproc/install.h"
#include "platform/testing/test_host.h"

namespace kq::mail {
namespace {

using kq::testing::TestHost;

// A plain name has no directory part in either slash style, no drive letter, no blank or tab and
// no wildcard. It is not empty and does not begin with a dot, which also rules out "." and "..".
// Dots further on are fine, and so are digits, dashes and underscores.
TEST(PlainFileName, AcceptsOnlyANameInTheInboundDirectory) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"KQTOOLS.ZIP", true}, {"A", true},          {"NAME.WITH.DOTS", true}, {"X-1_2.ZIP", true},
      {"", false},           {".", false},         {"..", false},            {".HIDDEN", false},
      {"..\\X.ZIP", false},  {"../X.ZIP", false},  {"DIR\\X.ZIP", false},    {"DIR/X.ZIP", false},
      {"C:X.ZIP", false},    {"C:\\X.ZIP", false}, {"A B.ZIP", false},       {"A\tB", false},
      {"*.ZIP", false},      {"X?.ZIP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
}

// The size is bytes divided by 1024 with the remainder dropped, but never less than 1. So 2047
// bytes give 1, 2048 give 2, and an empty file still shows 1.
TEST(SizeInKilobytes, RoundsDownWithOneAtLeast) {
  struct Case {
    uint64_t bytes;
    uint32_t k;
  } cases[] = {{0, 1},          {500, 1},         {1023, 1},           {1024, 1},
               {2047, 1},       {2048, 2},        {1048576, 1024},     {33554432, 32768},
               {41943040, 40960}};  // no 16-bit wrap: 32 MB and more show their size
  for (const auto& c : cases) EXPECT_EQ(sizeInKilobytes(c.bytes), c.k) << c.bytes;
}

// The entry is one heading line, the description lines that hold text, the origin and an empty
// line that divides it from the next entry. All end in CR LF. The blank at the end of "second line
// " has to survive, so descriptions are not trimmed.
TEST(ListingEntry, FiveLinesForTwoDescriptionLines) {
  TicRecord r;
  r.fileName = "KQTOOLS.ZIP";
  r.fileSize = 500;
  r.origin = "2:100/5";
  r.description[0] = "Tools for the board";
  r.description[1] = "second line ";
  // Months count from 0, so 4 is May. The 2 belongs to Tuesday with Sunday as 0, and 140 is the
  // number of days before May 21: 31 + 28 + 31 + 30 + 20.
  DateTime t{1991, 4, 21, 14, 3, 7, 2, 140};
  EXPECT_EQ(listingEntry(r, t),
            "   KQTOOLS.ZIP     1K   Uploaded Tue May 21 14:03:07 199\r\n"
            "                        Tools for the board\r\n"
            "                        second line \r\n"
            "                        Received From 2:100/5\r\n"
            "\r\n");
}

// After three blanks comes the name, padded or cut to 12 characters: "A" is filled up and
// ABCDEFGHIJKLMN loses its last two letters. The size follows two blanks, right-aligned to at
// least three digits. A longer number such as 1024 pushes the rest of the line to the right
// instead of being cut. The date text takes 23 characters, so the year shows as 199.
TEST(ListingEntry, ColumnsOfTheFirstLine) {
  TicRecord r;
  r.origin = "1:1/1";
  DateTime t{1991, 4, 21, 14, 3, 7, 2, 140};
  struct Case {
    const char* name;
    uint32_t size;
    const char* first;
  } cases[] = {
      {"ABCDEFGH.ZIP", 1048576, "   ABCDEFGH.ZIP  1024K   Uploaded Tue May 21 14:03:07 199\r\n"},
      {"A", 20480, "   A              20K   Uploaded Tue May 21 14:03:07 199\r\n"},
      {"ABCDEFGHIJKLMN", 2048, "   ABCDEFGHIJKL    2K   Uploaded Tue May 21 14:03:07 199\r\n"},
  };
  for (const auto& c : cases) {
    r.fileName = c.name;
    r.fileSize = c.size;
    std::string entry = listingEntry(r, t);
    // Only the first line is compared, up to and including its line feed, so the CR LF is checked
    // as well.
    EXPECT_EQ(entry.substr(0, entry.find('\n') + 1), c.first) << c.name;
  }
  // Description lines that are empty are left out, wherever they are.
  r.description[0] = "one";
  // Index 1 stays empty between two filled lines, so the gap has to close without leaving a blank
  // line in the entry.
  r.description[2] = "three";
  std::string entry = listingEntry(r, t);
  EXPECT_NE(entry.find("\r\n                        one\r\n                        three\r\n"),
            std::string::npos);
}

// CBF43926 is the usual check value of CRC-32 for the digits 1 to 9. An empty file has the real
// checksum 0, which is why a file that cannot be read gives nullopt and not a number.
TEST(FileCrc32, KnownValues) {
  TestHost th;
  th.dir.write("CHECK", "123456789");
  th.dir.write("EMPTY", "");
  EXPECT_EQ(fileCrc32(th.host(), "CHECK"), 0xCBF43926u);
  EXPECT_EQ(fileCrc32(th.host(), "EMPTY"), 0u);
  EXPECT_EQ(fileCrc32(th.host(), "MISSING"), std::nullopt);
}

// C:\IN\ holds the received KQTOOLS.ZIP; the area is C:\FILES\UTIL with the
// listing C:\BBS\DIR3.
class Install : public ::testing::Test {
 protected:
  // The target directory exists but no listing does: tests that need one write DIR3 themselves,
  // and the test of a missing listing depends on its absence.
  Install() : ctx(th.host()) {
    th.clock.setLocal(1991, 4, 21, 14, 3, 7);  // Tue May 21 14:03:07 1991
    th.env.set("KQ_DRIVE_C", th.dir.path());
    // The path ends with a backslash because the listing name follows it directly, giving
    // C:\BBS\DIR3.
    ctx.config.listingPath = "C:\\BBS\\";
    std::filesystem::create_directories(th.dir / "FILES/UTIL");
    th.dir.write("IN/KQTOOLS.ZIP", "new file");
    record.fileName = "KQTOOLS.ZIP";
    record.origin = "2:100/5";
    record.description[0] = "Tools";
  }
  // Runs the install with the shared record, which installFile also writes to: it stores the size
  // of the received file there. The target can be replaced to make the move fail.
  bool install(const std::string& target = "C:\\FILES\\UTIL") {
    return installFile(ctx, "C:\\IN\\", record, "DIR3", target);
  }
  // Builds the expected entry from the same record and the fake clock. It is called after install,
  // so that it uses the size that was stored there.
  std::string entry() { return listingEntry(record, th.clock.localNow()); }

  TestHost th;
  MailContext ctx;
  TicRecord record;
};

// `beforeEntry` must be a true beginning of `before`, as its length decides where the remaining
// text is taken up again.
struct ListingCase {
  const char* name;
  std::string before;
  std::string beforeEntry;  // the part of `before` the entry follows
};

// ctest and failure messages show the case by its name.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ListingUpdate : public Install, public ::testing::WithParamInterface<ListingCase> {};

// The expected listing is the old one cut in two with the new entry between the parts, so every
// old byte must survive in its place. The temporary file has to be gone afterwards, and the
// messages show that the move comes before the listing.
TEST_P(ListingUpdate, EntryFollowsTheFirstLineWithAColon) {
  const ListingCase& c = GetParam();
  th.dir.write("BBS/DIR3", c.before);
  EXPECT_TRUE(install());
  EXPECT_EQ(th.dir.read("BBS/DIR3"), c.beforeEntry + entry() + c.before.substr(c.beforeEntry.size()));
  EXPECT_FALSE(th.dir.exists("BBS/DIR3.TMP"));
  EXPECT_EQ(th.console.out,
            "File KQTOOLS.ZIP Moved to directory C:\\FILES\\UTIL\nProcessing file C:\\BBS\\DIR3\n");
}

// The first line with a colon anywhere in it ends the header, so the 14:00 of a date line is
// enough and the later ":" line is passed over. A final ":" without a line end gets none added;
// the entry follows it directly. A header line of 200 dashes must not be mistaken for several
// lines, and the byte 0x1A must not end the reading early.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingUpdate,
    ::testing::Values(
        ListingCase{"colon_in_first_column", "Utilities\r\n-----\r\n:\r\n   OLD.ZIP\r\n",
                    "Utilities\r\n-----\r\n:\r\n"},
        ListingCase{"date_line_ends_the_header_early",
                    "Utilities\r\nUpdated 21 May 1991 14:00\r\n-----\r\n:\r\n   OLD.ZIP\r\n",
                    "Utilities\r\nUpdated 21 May 1991 14:00\r\n"},
        ListingCase{"separator_is_the_last_line", "Utilities\r\n:\r\n", "Utilities\r\n:\r\n"},
        ListingCase{"separator_without_line_end", "Utilities\r\n:", "Utilities\r\n:"},
        ListingCase{"line_feeds_only", "Head\n:\nOLD\n", "Head\n:\n"},
        ListingCase{"long_header_line_read_in_pieces",
                    std::string(200, '-') + "\r\n:\r\nOLD\r\n", std::string(200, '-') + "\r\n:\r\n"},
        ListingCase{"bytes_kept_as_they_stand", "H\xe9\x01\r\n:\r\n\x1a\xff rest\r\n",
                    "H\xe9\x01\r\n:\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing is dealt with only after the move, so a false result here does not mean that nothing
// happened: the file is already in its area. The listing keeps its old bytes, and the temporary
// file stays.
TEST_F(Install, ListingWithoutColonFailsAfterTheMove) {
  const std::string listing = "Utilities\r\n-----\r\n   OLD.ZIP\r\n";
  th.dir.write("BBS/DIR3", listing);
  EXPECT_FALSE(install());
  EXPECT_EQ(th.console.out,
            "File KQTOOLS.ZIP Moved to directory C:\\FILES\\UTIL\n"
            "Processing file C:\\BBS\\DIR3\n"
            "Improperly Formatted Directory File Encountered. You Must Place\n"
            "a Colon (\":\") in the first column of the line immediately\n"
            "Following the Header Area and Before the File Descriptions.\n"
            "File Description has NOT been installed!  Install Abort.\n");
  EXPECT_EQ(th.dir.read("BBS/DIR3"), listing);
  EXPECT_TRUE(th.dir.exists("BBS/DIR3.TMP"));
  EXPECT_TRUE(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP"));
}

// A listing that cannot be opened gives a message but still counts as success, unlike one without
// a colon. The message has no line feed at its end, and the comparison insists on that.
TEST_F(Install, MissingListingIsReportedAndTheInstallStands) {
  EXPECT_TRUE(install());
  EXPECT_EQ(th.console.out,
            "File KQTOOLS.ZIP Moved to directory C:\\FILES\\UTIL\n"
            "Problem updating C:\\BBS\\DIR3 - File Not Updated");
  EXPECT_EQ(th.dir.read("FILES/UTIL/KQTOOLS.ZIP"), "new file");
  EXPECT_FALSE(th.dir.exists("IN/KQTOOLS.ZIP"));
}

// A temporary file that cannot be made leaves the listing as it was; the
// file stays installed.
TEST_F(Install, UncreatableTemporaryFileLeavesTheListing) {
  th.dir.write("BBS/DIR3", ":\r\n");
  // A directory with the name of the temporary file keeps a file of that name from being created.
  std::filesystem::create_directories(th.dir / "BBS/DIR3.TMP");
  EXPECT_TRUE(install());
  EXPECT_EQ(th.console.out,
            "File KQTOOLS.ZIP Moved to directory C:\\FILES\\UTIL\n"
            "Problem updating C:\\BBS\\DIR3 - File Not Updated");
  EXPECT_EQ(th.dir.read("BBS/DIR3"), ":\r\n");
  EXPECT_EQ(th.dir.read("FILES/UTIL/KQTOOLS.ZIP"), "new file");
}

// The record starts without a size set by the test, so the value in the listing can only come from
// the file on disk, and the record must hold it afterwards.
TEST_F(Install, SizeIsTakenFromTheReceivedFile) {
  struct Case {
    uint64_t bytes;
    const char* column;
  } cases[] = {{500, "    1K"},         {2047, "    1K"},         {1048576, "  1024K"},
               {33554431, "  32767K"}, {41943040, "  40960K"}};
  th.dir.write("BBS/DIR3", ":\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Changing the length is enough, since only the size matters here. It gives a 40 MB file
    // without the test having to write its bytes.
    std::filesystem::resize_file(th.dir / "IN/KQTOOLS.ZIP", c.bytes);
    ASSERT_TRUE(install());
    EXPECT_EQ(record.fileSize, c.bytes);
    const std::string listing = th.dir.read("BBS/DIR3");
    // The offset 6 skips the separator line ":\r\n" and the three blanks of the entry. The name
    // takes 12 characters, and the size column follows with its own width.
    EXPECT_EQ(listing.substr(6, 12 + std::string(c.column).size()),
              std::string("KQTOOLS.ZIP ") + c.column);
    // The install moved the file away, so it is put back, and the listing is reduced to its
    // separator, for the next size.
    std::filesystem::rename(th.dir / "FILES/UTIL/KQTOOLS.ZIP", th.dir / "IN/KQTOOLS.ZIP");
    th.dir.write("BBS/DIR3", ":\r\n");
  }
}

// The older file differs in case only and has to be replaced under its own spelling. On a file
// system that tells case apart, a careless move would leave two files, which is why the directory
// is counted as well.
TEST_F(Install, ReplacesAnOlderFileOfTheSameName) {
  th.dir.write("FILES/UTIL/kqtools.zip", "old file");
  th.dir.write("BBS/DIR3", ":\r\n   KQTOOLS.ZIP     1K   Uploaded earlier\r\n");
  EXPECT_TRUE(install());
  EXPECT_EQ(th.dir.read("FILES/UTIL/kqtools.zip"), "new file");
  EXPECT_FALSE(th.dir.exists("FILES/UTIL/KQTOOLS.ZIP.$$$"));
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(th.dir / "FILES/UTIL")) ++files;
  EXPECT_EQ(files, 1u);
  // The new entry above the old one, which stays.
  EXPECT_EQ(th.dir.read("BBS/DIR3"), ":\r\n" + entry() + "   KQTOOLS.ZIP     1K   Uploaded earlier\r\n");
}

// The target directory does not exist, so the move fails and the install stops there. The listing
// must not announce a file that never arrived.
TEST_F(Install, FailedMoveKeepsBothFiles) {
  th.dir.write("BBS/DIR3", ":\r\n");
  EXPECT_FALSE(install("C:\\FILES\\NOWHERE"));
  EXPECT_EQ(th.console.out, "Unable to MOVE File-Is the MOVE program in this directory?\n");
  EXPECT_EQ(th.dir.read("IN/KQTOOLS.ZIP"), "new file");
  EXPECT_EQ(th.dir.read("BBS/DIR3"), ":\r\n");
}

// The month 1 is February, which makes this February 29 of a leap year.
TEST_F(Install, StampsTheFileWithTheCurrentTime) {
  th.dir.write("BBS/DIR3", ":\r\n");
  th.clock.setLocal(2024, 1, 29, 23, 58, 46);
  ASSERT_TRUE(install());
  auto info = th.host().fs.stat("C:\\FILES\\UTIL\\KQTOOLS.ZIP");
  ASSERT_TRUE(info);
  // The DOS date holds the years since 1980, the month counted from 1 and the day in one word.
  // February therefore appears as 2 although the clock was set with 1.
  EXPECT_EQ(info->stamp.date, (2024 - 1980) << 9 | 2 << 5 | 29);
  // DOS keeps seconds in steps of two, so 46 is stored as 23.
  EXPECT_EQ(info->stamp.time, 23 << 11 | 58 << 5 | 23);
}

// The built-in MOVE across file systems: /dev/shm is a memory file system on
// Linux, the test directory is not.
bool shmIsAnotherFileSystem(TestHost& th) {
  struct stat a {}, b {};
  return ::stat("/dev/shm", &b) == 0 && ::stat(th.dir.path().c_str(), &a) == 0 &&
         a.st_dev != b.st_dev;
}
// This has to be a macro because FAIL and GTEST_SKIP return from the function they stand in, which
// must be the test itself. With CI set to "true" a missing second file system is a failure, so
// these tests cannot drop out unnoticed there.
#define KQ_REQUIRE_OTHER_FILE_SYSTEM(th)                                                      \
  do {                                                                                        \
    if (!shmIsAnotherFileSystem(th)) {                                                        \
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")                      \
        FAIL() << "no second file system";                                                    \
      GTEST_SKIP() << "/dev/shm is not a file system of its own here";                        \
    }                                                                                         \
  } while (0)

TEST(MoveFile, AcrossFileSystemsCopiesThenRemovesTheSource) {
  TestHost th;
  KQ_REQUIRE_OTHER_FILE_SYSTEM(th);
  // The process number keeps test runs that go on at the same time out of each other's directory.
  const std::string other = "/dev/shm/kqmove-" + std::to_string(::getpid());
  std::filesystem::create_directories(other + "/AREA");
  th.env.set("KQ_DRIVE_D", other);
  th.dir.write("IN/KQTOOLS.ZIP", std::string(200000, 'x'));
  {
    // An older, shorter file of the same name lies in the target, so the test covers replacing it
    // as well as copying.
    auto f = th.host().fs.open(other + "/AREA/KQTOOLS.ZIP",
                               {Access::Write, Share::DenyNone, Disposition::CreateTruncate});
    ASSERT_TRUE(f);
    f.file->write("old");
  }
  // The first value is the time and the second the date, as the checks after the move show. A copy
  // would normally carry the time of its making, so the move has to transfer the stamp itself.
  ASSERT_TRUE(th.host().fs.setStamp("IN/KQTOOLS.ZIP", DosStamp{0x7000, 0x16B5}));

  EXPECT_EQ(moveFile(th.host(), "IN\\KQTOOLS.ZIP", "D:\\AREA"), 0);
  EXPECT_FALSE(th.dir.exists("IN/KQTOOLS.ZIP"));
  {
    auto f = th.host().fs.open("D:\\AREA\\KQTOOLS.ZIP", {});
    ASSERT_TRUE(f);
    EXPECT_EQ(f.file->length(), 200000);
    auto stamp = f.file->stamp();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->date, 0x16B5);
    EXPECT_EQ(stamp->time, 0x7000);
  }
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(other + "/AREA")) ++files;
  EXPECT_EQ(files, 1u);  // no temporary copy left beside it
  std::filesystem::remove_all(other);
}

// A move that fails half way leaves the area's older file of the name as it
// was: it goes only when the new one takes its place.
TEST(MoveFile, FailedCopyKeepsTheOlderFile) {
  TestHost th;
  KQ_REQUIRE_OTHER_FILE_SYSTEM(th);
  const std::string other = "/dev/shm/kqmove-old-" + std::to_string(::getpid());
  // The copy is first written under the name with .$$$ added. A directory of that name blocks it,
  // so the move fails before it touches the older file.
  std::filesystem::create_directories(other + "/AREA/KQTOOLS.ZIP.$$$");  // the copy cannot be made
  th.env.set("KQ_DRIVE_D", other);
  th.dir.write("IN/KQTOOLS.ZIP", "new");
  {
    auto f = th.host().fs.open(other + "/AREA/KQTOOLS.ZIP",
                               {Access::Write, Share::DenyNone, Disposition::CreateTruncate});
    ASSERT_TRUE(f);
    f.file->write("old");
  }
  EXPECT_NE(moveFile(th.host(), "IN\\KQTOOLS.ZIP", "D:\\AREA"), 0);
  EXPECT_EQ(th.dir.read("IN/KQTOOLS.ZIP"), "new");
  {
    auto f = th.host().fs.open("D:\\AREA\\KQTOOLS.ZIP", {});
    ASSERT_TRUE(f);
    std::string bytes(3, '\0');
    // The old content has to be there still, not just a file of the same name.
    EXPECT_EQ(f.file->read(bytes.data(), 3), 3);
    EXPECT_EQ(bytes, "old");
  }
  std::filesystem::remove_all(other);
}

// Blanks at the end of the target are dropped before the file name is added. Otherwise the move
// would look for a directory called "AREA  ", which does not exist.
TEST(MoveFile, TrailingBlanksOfTheTargetDoNotCount) {
  TestHost th;
  std::filesystem::create_directories(th.dir / "AREA");
  th.dir.write("IN/X.ZIP", "x");
  EXPECT_EQ(moveFile(th.host(), "IN\\X.ZIP", "AREA  "), 0);
  EXPECT_EQ(th.dir.read("AREA/X.ZIP"), "x");
}

// Besides the error result, the area has to stay empty: a failed move may leave neither an empty
// target file nor a temporary copy.
TEST(MoveFile, MissingSourceFails) {
  TestHost th;
  std::filesystem::create_directories(th.dir / "AREA");
  EXPECT_NE(moveFile(th.host(), "NOFILE.ZIP", "AREA"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(th.dir / "AREA"));
}

}  // namespace
}  // namespace kq::mail
