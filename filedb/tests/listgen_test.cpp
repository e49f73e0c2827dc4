// LISTGEN in-process: its texts and exit codes, the download paths, the
// records, and what happens when a database cannot be built.
#include <gtest/gtest.h>

#include <new>

#include "filedb/database.h"
#include "filedb/tests/fixture.h"
#include "platform/testing/fault_fs.h"

namespace kq::filedb::testing {
namespace {

const std::string kTitle = "KQ-BBS File Database Generator.  Version 3.2A";

// Calls runProgram() directly, since the fixture's run() passes a configuration name. With one
// argument only, run() prints the help and returns 1 before any file is read.
TEST_F(ListgenTest, WithoutArgumentTitleAndHelp) {
  EXPECT_EQ(kq::testing::runProgram(&filedb::run, t.host(), {"listgen"}), 1);
  EXPECT_EQ(t.console.out,
            kTitle + "\n"
            "LISTGEN creates a set of data for use by KQ-BBS.  These files are\n"
            "optional.  That is, KQ-BBS will function fine without them.  However,\n"
            "the data files constructed allow KQ-BBS to find downloadable files much\n"
            "more rapidly.  The data files generated are not editable at all.  If\n"
            "after creating the data files, you wish to add downloadable files to\n"
            "your system, it is necessary to rerun LISTGEN.  The LISTGEN program\n"
            "takes one argument, that being the name of a standard KQ-BBS configuration\n"
            "file, from which LISTGEN will obtain the paths to downloadable files.\n"
            "For example,  \"LISTGEN KQ-BBS.CFG\n");
}

// A missing file ends with code 3 and one that holds too few usable lines with 2; both end before
// a database is touched.
TEST_F(ListgenTest, ConfigurationFileMissingOrShort) {
  std::string binary;
  // 7919 is odd, so each stretch of 256 steps yields every byte value once: line ends, zero bytes
  // and control characters among them, the same on each run.
  for (int i = 0; i < 4000; ++i) binary += static_cast<char>((i * 7919) % 256);
  std::string cut = config.text();
  cut.resize(cut.size() / 2);
  struct Case {
    const char* what;
    std::optional<std::string> file;
    int exit;
    std::string message;
  } cases[] = {
      {"missing", std::nullopt, 3, "<CLS>Configuration File KQ-BBS.CFG Not Found -- abort\n"},
      {"empty", "", 2, "<CLS>Premature End of File or Empty Line Found -- Abort\n"},
      {"binary", binary, 2, "<CLS>Premature End of File or Empty Line Found -- Abort\n"},
      {"cut short", cut, 2, "<CLS>Premature End of File or Empty Line Found -- Abort\n"},
      {"one line short", listgenConfig().text().substr(0, listgenConfig().text().rfind("565;")), 2,
       "<CLS>Premature End of File or Empty Line Found -- Abort\n"},
  };
  for (const Case& c : cases) {
    // Removed first, so that a case without a file finds none, whatever ran before it. The
    // fixture's run() would write the configuration afresh, so it is not used here.
    std::remove((t.dir / "KQ-BBS.CFG").c_str());
    if (c.file) t.dir.write("KQ-BBS.CFG", *c.file);
    t.console.out.clear();
    EXPECT_EQ(kq::testing::runProgram(&filedb::run, t.host(), {"listgen", "KQ-BBS.CFG"}), c.exit)
        << c.what;
    EXPECT_EQ(t.console.out, kTitle + "\n" + c.message) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(t.dir / "d/DB")) << c.what;
  }
}

// The trailing-backslash rules: paths 3 and 4 get the backslash, the others
// are taken as written, so "C:\FILES" as path 1 searches C:\FILES*.* and
// walks every directory of C:\. A path reading none in any case is not used
// and its old database stays.
TEST_F(ListgenTest, DownloadPathsAndTheirBackslashes) {
  // The sizes 2, 1, 3, 4 and 5 differ, so a record with another file's size shows up. other.txt is
  // in none of the expected lists, as FILES*.* does not match it.
  t.dir.write("c/FILESLST.TXT", "12");
  t.dir.write("c/other.txt", "1");
  t.dir.write("c/files/a.zip", "123");
  t.dir.write("c/files/sub/b.zip", "1234");
  t.dir.write("c/util/u.exe", "12345");
  const Lines underFiles = {"D C:\\FILES\\", "F A.ZIP 20 3", "D C:\\FILES\\SUB\\", "F B.ZIP 20 4"};
  // The pattern holds at the top only: FILESLST.TXT matches FILES*.*, and U.EXE is listed because
  // it lies one level down.
  const Lines wholeDrive = {"D C:\\",          "F FILESLST.TXT 20 2", "D C:\\FILES\\", "F A.ZIP 20 3",
                            "D C:\\FILES\\SUB\\", "F B.ZIP 20 4",       "D C:\\UTIL\\",  "F U.EXE 20 5"};
  struct Case {
    int n;
    std::string value;
    Lines records;  // empty: not used
  } cases[] = {
      {1, "C:\\FILES", wholeDrive},
      {1, "C:\\FILES\\", underFiles},
      {2, "c:\\files\\", underFiles},
      {2, "C:\\FILES", wholeDrive},
      {3, "C:\\FILES", underFiles},
      {3, "c:\\files\\", underFiles},
      {4, "C:\\FILES\\SUB", {"D C:\\FILES\\SUB\\", "F B.ZIP 20 4"}},
      {5, "C:\\FILES", wholeDrive},
      {6, "C:\\FILES\\", underFiles},
      {1, "none", {}},
      {5, "None", {}},
      {6, "NONE", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("path %d = %s", c.n, c.value.c_str()));
    // Each of the six files starts with its own known text, so a database written under the wrong
    // number or for an unused path is noticed.
    for (int n = 1; n <= 6; ++n) t.dir.write(databaseFile(n), "old " + std::to_string(n));
    config = listgenConfig();
    config.downloadPath(c.n, c.value);
    EXPECT_EQ(run(), 0);
    for (int n = 1; n <= 6; ++n) {
      if (n == c.n && !c.records.empty()) {
        EXPECT_EQ(database(n).brief(), c.records);
      } else {
        EXPECT_EQ(t.dir.read(databaseFile(n)), "old " + std::to_string(n)) << "FILES" << n;
      }
    }
    EXPECT_FALSE(t.dir.exists(format("d/DB/FILES%d.TMP", c.n)));
  }
}

TEST_F(ListgenTest, WhatARunPrints) {
  t.dir.write("c/files/a.zip", "1");
  t.dir.write("c/files/sub/b.zip", "1");
  t.dir.write("c/util/c.zip", "1");
  // Two files under path 2 and one under path 3 give the total of 3. Path 3 is written without its
  // backslash and gets it before printing.
  config.downloadPath(2, "C:\\FILES\\").downloadPath(3, "C:\\UTIL");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(t.console.out, kTitle + "\n"
                           "Building Directory Files...\n"
                           "Building List for Path: C:\\FILES\\\n"
                           "Building List for Path: C:\\FILES\\SUB\\\n"
                           "Building Directory Files...\n"
                           "Building List for Path: C:\\UTIL\\\n"
                           "<CLS>Directory files built.\n"
                           "Total downloadable files = 3\n");
  EXPECT_EQ(t.console.errors, Lines{});
}

// Every byte of the records: the path and name fields, the attribute byte,
// the time and date words and the size, little-endian.
TEST_F(ListgenTest, RecordsByteForByte) {
  // 70000 is 0x11170, above 16 bits, so the size needs its third byte: 70 11 01 00 in the record.
  t.dir.write("c/files/readme.txt", std::string(70000, 'x'));
  // Hours, minutes and two-second units are packed as 13, 45 and 15, giving 0x6DAF; the date word
  // is 0x1CE9. All four bytes differ, so swapped bytes or swapped words would fail.
  const DosStamp when{static_cast<uint16_t>(13 << 11 | 45 << 5 | 30 / 2),
                      static_cast<uint16_t>((1994 - 1980) << 9 | 7 << 5 | 9)};
  ASSERT_TRUE(t.host().fs.setStamp("C:\\FILES\\README.TXT", when));
  config.downloadPath(1, "C:\\FILES\\");
  ASSERT_EQ(run(), 0);
  // One directory record and one file record, 128 bytes. Starting from zeros also checks the
  // unused bytes, among them 0 to 3 of the file record.
  std::string expected(96 + 32, '\0');
  expected.replace(0, 9, "C:\\FILES\\");
  expected.replace(96 + 4, 10, "README.TXT");
  expected[96 + 22] = 0x20;
  expected[96 + 23] = static_cast<char>(when.time & 0xFF);
  expected[96 + 24] = static_cast<char>(when.time >> 8);
  expected[96 + 25] = static_cast<char>(when.date & 0xFF);
  expected[96 + 26] = static_cast<char>(when.date >> 8);
  expected[96 + 27] = static_cast<char>(70000 & 0xFF);
  expected[96 + 28] = static_cast<char>((70000 >> 8) & 0xFF);
  expected[96 + 29] = static_cast<char>(70000 >> 16);
  EXPECT_EQ(t.dir.read(databaseFile(1)), expected);
}

TEST_F(ListgenTest, MissingDownloadPathGivesItsDirectoryRecordAlone) {
  config.downloadPath(1, "C:\\NOWHERE\\");
  // A path that cannot be searched is no failure to build: the database is committed and the exit
  // code stays 0.
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(database(1).brief(), Lines{"D C:\\NOWHERE\\"});
  ASSERT_EQ(t.console.errors.size(), 1u);
  EXPECT_NE(t.console.errors[0].find("C:\\NOWHERE\\ cannot be searched"), std::string::npos);
}

TEST_F(ListgenTest, ADatabaseThatCannotBeMadeLeavesTheOldOneAndTheOthersAreBuilt) {
  t.dir.write("c/files/a.zip", "1");
  config.downloadPath(1, "C:\\FILES\\").downloadPath(2, "C:\\FILES\\").downloadPath(3, "C:\\FILES\\");
  // A file cannot be renamed over a directory, so path 2 fails while 1 and 3 go through.
  mkdir("d/DB/FILES2.BBS");  // a directory of the database's name
  t.dir.write("d/DB/FILES2.BBS/keep", "x");
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(database(1).brief(), (Lines{"D C:\\FILES\\", "F A.ZIP 20 1"}));
  EXPECT_EQ(database(3).brief(), (Lines{"D C:\\FILES\\", "F A.ZIP 20 1"}));
  EXPECT_EQ(t.dir.read("d/DB/FILES2.BBS/keep"), "x");
  EXPECT_FALSE(t.dir.exists("d/DB/FILES2.TMP"));
  EXPECT_NE(t.console.out.find("Abort: Can't Open D:\\DB\\FILES2.BBS\n"), std::string::npos);
  // Paths 1 and 3 add one file each; the file under path 2 is not counted, as its database was not
  // put in place.
  EXPECT_NE(t.console.out.find("Total downloadable files = 2\n"), std::string::npos);

  // No database directory at all: every path says so.
  config.set(52, "D:\\NODB\\");
  EXPECT_EQ(run(), 4);
  // No Building List line appears, because create() fails before the walk starts.
  const Lines expected = {kTitle,
                          "Building Directory Files...",
                          "Abort: Can't Open D:\\NODB\\FILES1.BBS",
                          "Building Directory Files...",
                          "Abort: Can't Open D:\\NODB\\FILES2.BBS",
                          "Building Directory Files...",
                          "Abort: Can't Open D:\\NODB\\FILES3.BBS",
                          "Directory files built.",
                          "Total downloadable files = 0"};
  EXPECT_EQ(out(), expected);
  EXPECT_EQ(t.console.errors.size(), 3u);
}

// Records the size of every write to FILES1.TMP.
class WatchedWrites : public kq::testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  class Watched : public kq::testing::ForwardingFile {
   public:
    Watched(std::unique_ptr<File> inner, WatchedWrites& fs) : ForwardingFile(std::move(inner)), fs_(fs) {}
    bool write(const void* d, std::size_t n) override {
      fs_.writes.push_back(n);
      return inner_->write(d, n);
    }

   private:
    // The sizes are kept in the file system, so they can still be read after the file is closed
    // and gone.
    WatchedWrites& fs_;
  };
  OpenResult open(std::string_view p, OpenMode m) override {
    OpenResult r = inner_.open(p, m);
    // Wraps only the temporary file that opened; other files and failed opens are returned as they
    // came.
    if (r && p.find("FILES1.TMP") != std::string_view::npos)
      r.file = std::make_unique<Watched>(std::move(r.file), *this);
    return r;
  }
  std::vector<std::size_t> writes;
};

TEST_F(ListgenTest, AFullDiskLeavesTheOldDatabase) {
  // 3000 records need 96 + 3000 * 32 = 96,096 bytes, and the first batch alone is 63,968.
  for (int i = 0; i < 3000; ++i) t.dir.write(format("c/files/f%04d.zip", i), "x");
  config.downloadPath(1, "C:\\FILES\\").downloadPath(3, "C:\\FILES\\");
  t.dir.write(databaseFile(1), "the old database");
  kq::testing::FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
  // Room for 3,296 bytes: the directory record fits, the first batch of file records does not.
  fs.setRoom(96 + 100 * 32);  // the disk fills while FILES1.TMP is written
  Host host = t.hostWith(fs);
  EXPECT_EQ(run(&host), 4);
  // Makes sure the run failed by running out of room and not for some other reason.
  EXPECT_GT(fs.fullWrites(), 0);
  EXPECT_EQ(t.dir.read(databaseFile(1)), "the old database");
  EXPECT_FALSE(t.dir.exists("d/DB/FILES1.TMP"));
  EXPECT_FALSE(t.dir.exists(databaseFile(3)));
  EXPECT_FALSE(t.dir.exists("d/DB/FILES3.TMP"));
  for (const char* line : {"Abort: Can't Open D:\\DB\\FILES1.BBS\n", "Abort: Can't Open D:\\DB\\FILES3.BBS\n",
                           "Directory files built.\nTotal downloadable files = 0\n"})
    EXPECT_NE(t.console.out.find(line), std::string::npos) << line;
  ASSERT_GE(t.console.errors.size(), 1u);
  EXPECT_NE(t.console.errors[0].find("No space left on device"), std::string::npos) << t.console.errors[0];
}

// The power fails at any point of a run: once the machine is back, every
// database is the old one or the complete new one.
TEST_F(ListgenTest, APowerCutLeavesEveryDatabaseOldOrNew) {
  // i % 3 spreads the files over D0, D1 and D2; D1 gets i = 1, 4 up to 49, which is 17 files, so
  // the two databases differ.
  for (int i = 0; i < 50; ++i) t.dir.write(format("c/files/d%d/f%04d.zip", i % 3, i), "x");
  config.downloadPath(1, "C:\\FILES\\").downloadPath(3, "C:\\FILES\\D1\\");
  ASSERT_EQ(run(), 0);
  const std::string new1 = t.dir.read(databaseFile(1)), new3 = t.dir.read(databaseFile(3));
  int cuts = 0;
  // Moves the cut one change later on each round and has no upper limit: the loop ends with the
  // first run that finishes before its cut.
  for (int64_t at = 1;; ++at) {
    for (int n : {1, 3}) {
      t.dir.write(databaseFile(n), "old " + std::to_string(n));
      std::remove((t.dir / format("d/DB/FILES%d.TMP", n)).c_str());
    }
    // Only the database directory is modelled: a cut rewrites what it
    // models, and the download tree's stamps must stay as they are.
    kq::testing::FaultInjectionFileSystem fs(t.host().fs, t.dir / "d");
    fs.cutBeforeChange(at);
    Host host = t.hostWith(fs);
    // The exit code is ignored, since a run that was cut may fail or not; the files on disk
    // decide.
    run(&host);
    const bool cut = fs.isCut();
    fs.revive();
    const std::string got1 = t.dir.read(databaseFile(1)), got3 = t.dir.read(databaseFile(3));
    EXPECT_TRUE(got1 == "old 1" || got1 == new1) << "cut before change " << at << ": FILES1.BBS " << got1.size();
    EXPECT_TRUE(got3 == "old 3" || got3 == new3) << "cut before change " << at << ": FILES3.BBS " << got3.size();
    // This run was complete, so old contents are no longer accepted.
    if (!cut) {
      EXPECT_EQ(got1, new1);
      EXPECT_EQ(got3, new3);
      break;
    }
    ++cuts;
  }
  EXPECT_GE(cuts, 8);
}

TEST_F(ListgenTest, FileRecordsGoOutInBatchesOf1999) {
  for (int i = 0; i < 4000; ++i) t.dir.write(format("c/files/%05d.txt", i), "");
  t.dir.write("c/files/sub/last.txt", "");
  config.downloadPath(1, "C:\\FILES\\");
  WatchedWrites fs(t.host().fs);
  Host host = t.hostWith(fs);
  ASSERT_EQ(run(&host), 0);
  // 4000 files split into 1999, 1999 and 2. The last 2 are written before the 96 bytes of SUB, and
  // its single file follows in a write of 32 bytes.
  EXPECT_EQ(fs.writes, (std::vector<std::size_t>{96, 1999 * 32, 1999 * 32, 2 * 32, 96, 32}));
  Database db = database(1);
  // Two directory records and 4001 file records; index 0 is C:\FILES\, so its files take 1 to
  // 4000.
  ASSERT_EQ(db.records.size(), 4003u);
  EXPECT_EQ(db.records[1].text, "00000.TXT");
  EXPECT_EQ(db.records[4000].text, "03999.TXT");
  EXPECT_EQ(db.records[4001].text, "C:\\FILES\\SUB\\");
}

// No memory for the walk: no database can be trusted, so all six go.
class NoMemory : public kq::testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  SearchResult search(std::string_view p, uint8_t a) override {
    if (p.find("/sub/") != std::string_view::npos) throw std::bad_alloc();
    return inner_.search(p, a);
  }
};

TEST_F(ListgenTest, OutOfMemoryDeletesEveryDatabase) {
  t.dir.write("c/files/sub/a.zip", "1");
  config.downloadPath(1, "C:\\FILES\\");
  // All six exist although only path 1 is in use, to show that unused ones are deleted too.
  for (int n = 1; n <= 6; ++n) t.dir.write(databaseFile(n), "old");
  NoMemory fs(t.host().fs);
  Host host = t.hostWith(fs);
  EXPECT_EQ(run(&host), 1);
  // SUB has no Building List line: its search fails before directory() is called for it.
  EXPECT_EQ(t.console.out, kTitle + "\n"
                           "Building Directory Files...\n"
                           "Building List for Path: C:\\FILES\\\n"
                           "<CLS>\n\aError - Unable to Complete Files List due to Insufficient Memory\n"
                           "Abort\n"
                           "D:\\DB\\FILES1.BBS Deleted\n"
                           "D:\\DB\\FILES2.BBS Deleted\n"
                           "D:\\DB\\FILES3.BBS Deleted\n"
                           "D:\\DB\\FILES4.BBS Deleted\n"
                           "D:\\DB\\FILES5.BBS Deleted\n"
                           "D:\\DB\\FILES6.BBS Deleted\n");
  EXPECT_TRUE(std::filesystem::is_empty(t.dir / "d/DB"));
}

TEST_F(ListgenTest, PathsThatCannotMakeADirectoryRecord) {
  // No directory at all: the record would begin with a zero byte, which the
  // board takes for a file record.
  config.downloadPath(1, "FILES");
  t.dir.write(databaseFile(1), "old");
  // Deeper than the 96-byte record holds: left out with what it holds.
  std::string deep = "c/files";
  // Each level adds 8 characters to the 9 of C:\FILES\, so ten levels give 89 and eleven give 97,
  // which is over the 95 that fit.
  for (int i = 0; i < 12; ++i) deep += format("/level%02d", i);
  t.dir.write(deep + "/x.zip", "1");
  config.downloadPath(2, "C:\\FILES\\");
  // Code 4 comes from path 1; the tree left out under path 2 alone would give 0.
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(t.dir.read(databaseFile(1)), "old");
  EXPECT_NE(t.console.out.find("Abort: Can't Open D:\\DB\\FILES1.BBS\n"), std::string::npos);
  Database db = database(2);
  ASSERT_EQ(db.records.size(), 11u);  // C:\FILES\ and ten levels fit in 95 characters
  EXPECT_EQ(db.records.back().text.size(), 9u + 10 * 8);
  const std::string tooLong = "C:\\FILES\\LEVEL00\\LEVEL01\\LEVEL02\\LEVEL03\\LEVEL04\\LEVEL05\\LEVEL06\\"
                              "LEVEL07\\LEVEL08\\LEVEL09\\LEVEL10\\";
  EXPECT_EQ(t.console.errors[1].find("listgen: " + tooLong + " is too long a path"), 0u)
      << t.console.errors[1];
}

}  // namespace
}  // namespace kq::filedb::testing
