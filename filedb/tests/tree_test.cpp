// LISTGEN over real trees made on disk: the kinds of entries a download
// area holds, read back record by record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doorfetch/kqbfetch.h"
#include "doorfetch/tests/fixture.h"
#include "filedb/tests/fixture.h"

namespace kq::filedb::testing {
namespace {

// The expected stamp is taken from the file on disk, so no date is fixed in the tests. stat
// follows links: for a link it gives the target's time.
DosStamp stampOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return toDosStamp(st.st_mtime);
}

TEST_F(ListgenTest, ARealDownloadTree) {
  // Directories made in no order: C, then a, then B; inside b a deeper one.
  for (const char* d : {"c/files/C", "c/files/a", "c/files/B/inner", "c/files/empty", "c/files/.git/objects"})
    mkdir(d);
  t.dir.write("c/files/zeta.zip", "zz");
  t.dir.write("c/files/Alpha.arc", "aaaa");
  t.dir.write("c/files/read.me", "r");
  ::chmod((t.dir / "c/files/read.me").c_str(), 0444);
  t.dir.write("c/files/.hidden", "hh");
  // Hidden and read-only at once: 0x20 for archive, 0x02 for the leading dot and 0x01 for mode
  // 0444 make the 23 expected below, against 22 for .hidden.
  t.dir.write("c/files/.secret", "s");
  ::chmod((t.dir / "c/files/.secret").c_str(), 0444);
  // The name has 23 characters; the field of 18 bytes needs its zero terminator, so 17 is the
  // longest that fits.
  t.dir.write("c/files/.a-hidden-name-too-long", "x");
  t.dir.write("c/files/a long file name.zip", "x");
  t.dir.write("c/files/archive.tar.gz", "x");
  // Neither .git nor anything below it is expected in the database, and no message about it
  // either.
  t.dir.write("c/files/.git/objects/pack", "x");
  t.dir.write("c/files/C/c1.txt", "1");
  t.dir.write("c/files/a/a1.txt", "12");
  t.dir.write("c/files/B/b1.txt", "123");
  t.dir.write("c/files/B/inner/deep.zip", "1234");
  // From inner, ".." is B itself, so a walk that followed the link would go round without end.
  std::filesystem::create_symlink("..", t.dir / "c/files/B/inner/loop");
  // The target lies outside the link's directory. Its record must carry the target's size, 2, not
  // the 11 characters of the link's text.
  std::filesystem::create_symlink("../zeta.zip", t.dir / "c/files/a/zlink.zip");
  config.downloadPath(1, "C:\\FILES\\");
  EXPECT_EQ(run(), 0);

  Database db = database(1);
  // The comparison is exact, order included: a directory's files come first, sorted by their
  // upper-case names, then its subdirectories, each with its whole subtree before the next. So
  // B\INNER stands between B and C.
  EXPECT_EQ(db.brief(), (Lines{
                            "D C:\\FILES\\",
                            "F .HIDDEN 22 2",
                            "F .SECRET 23 1",
                            "F ALPHA.ARC 20 4",
                            "F READ.ME 21 1",
                            "F ZETA.ZIP 20 2",
                            "D C:\\FILES\\A\\",
                            "F A1.TXT 20 2",
                            "F ZLINK.ZIP 20 2",
                            "D C:\\FILES\\B\\",
                            "F B1.TXT 20 3",
                            "D C:\\FILES\\B\\INNER\\",
                            "F DEEP.ZIP 20 4",
                            "D C:\\FILES\\C\\",
                            "F C1.TXT 20 1",
                            "D C:\\FILES\\EMPTY\\",
                        }));
  // The time and date words are those of the modification time.
  const std::pair<std::size_t, const char*> stamped[] = {
      {2, "c/files/.secret"}, {4, "c/files/read.me"}, {12, "c/files/B/inner/deep.zip"}};
  for (auto [i, path] : stamped) {
    DosStamp s = stampOf(t.dir / path);
    EXPECT_EQ(db.records[i].time, s.time) << path;
    EXPECT_EQ(db.records[i].date, s.date) << path;
  }
  // The link to a directory is reported but not counted among the 3 names left out.
  EXPECT_EQ(t.console.errors,
            (Lines{
                "listgen: C:\\FILES\\a long file name.zip left out: not a DOS 8.3 name",
                "listgen: C:\\FILES\\archive.tar.gz left out: not a DOS 8.3 name",
                "listgen: C:\\FILES\\.a-hidden-name-too-long left out: too long a name for the database",
                "listgen: C:\\FILES\\B\\INNER\\loop is a link to a directory; not followed",
                "listgen: 3 names left out that the board could not open (see above)",
            }));
  EXPECT_NE(t.console.out.find("Total downloadable files = 10\n"), std::string::npos);
}

// Both programs over one directory of 100,000 files.
TEST_F(ListgenTest, ADirectoryOf100000Files) {
  const std::string dir = t.dir / "c/big";
  mkdir("c/big");
  char name[32];
  for (int i = 0; i < 100000; ++i) {
    // Six digits with leading zeros make name order the same as number order, so file i is
    // expected in record i + 1.
    std::snprintf(name, sizeof name, "/F%06d.DAT", i);
    int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  config.downloadPath(6, "C:\\BIG\\");
  EXPECT_EQ(run(), 0);
  Database db = database(6);
  // One directory record and 100,000 files. It must hold before the last record is indexed below.
  ASSERT_EQ(db.records.size(), 100001u);
  EXPECT_EQ(db.records[1].text, "F000000.DAT");
  EXPECT_EQ(db.records[100000].text, "F099999.DAT");
  EXPECT_NE(t.console.out.find("Total downloadable files = 100000\n"), std::string::npos);

  kq::testing::ConfigFixture fetch = doorfetch::testing::fetchConfig();
  fetch.set(doorfetch::testing::driveValue(1), "C:\\BIG\\");
  t.dir.write("FETCH.CFG", fetch.text());
  // A name next to the end of the directory, typed in lower case; the command run must carry the
  // full path in upper case.
  t.console.type("f099998.dat\r\n");
  EXPECT_EQ(kq::testing::runProgram(&doorfetch::run, t.host(), {"kqbfetch", "FETCH.CFG", "COM2:", "SZ", "@@@"}),
            0);
  ASSERT_EQ(t.process.shellCalls.size(), 1u);
  EXPECT_EQ(t.process.shellCalls[0].text, "SZ C:\\BIG\\F099998.DAT >COM2: <COM2:");
}

}  // namespace
}  // namespace kq::filedb::testing
