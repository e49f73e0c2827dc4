/*
 * Tests the real file system layer against a scratch directory, with paths given in DOS form and
 * results checked through the host's own view of the files. The first half covers open files: how
 * they are created, buffered, flushed, appended to and limited by the access asked for. Then come
 * the mapping of host errors, and the operations on names: sync, rename, replace, remove,
 * directories and file identity. The last tests convert between host times and DOS stamps, which
 * depend on the time zone set at that moment.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "platform/tests/fs_fixture.h"

namespace kq {
namespace {

using FilesTest = BoardDir;

// Pairs each disposition with a file that is missing and one that is there, and expects the same
// outcome whether or not the open denies sharing.
TEST_F(FilesTest, DispositionsCreateKeepOrEmptyTheFile) {
  struct Case {
    Disposition disposition;
    bool existed;
    FileError error;
    const char* after;  // content afterwards; nullptr: no file
  } cases[] = {
      {Disposition::OpenExisting, false, FileError::NotFound, nullptr},
      {Disposition::OpenExisting, true, FileError::None, "old"},
      {Disposition::OpenOrCreate, false, FileError::None, ""},
      {Disposition::OpenOrCreate, true, FileError::None, "old"},
      {Disposition::CreateTruncate, false, FileError::None, ""},
      {Disposition::CreateTruncate, true, FileError::None, ""},
      {Disposition::CreateNew, false, FileError::None, ""},
      {Disposition::CreateNew, true, FileError::Exists, "old"},
  };
  for (Share share : {Share::DenyNone, Share::DenyReadWrite}) {
    int i = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "case " << i << " share " << static_cast<int>(share));
      // The numbering starts again for the second share mode, so the same names come back; i moves
      // on here, after the trace has used it.
      std::string name = "f" + std::to_string(i++);
      if (c.existed) dir.write(name, "old");
      OpenResult r = fs.open("C:\\" + name, mode(Access::ReadWrite, share, c.disposition));
      EXPECT_EQ(r.error, c.error);
      EXPECT_EQ(static_cast<bool>(r), c.error == FileError::None);
      if (r) {
        EXPECT_TRUE(r.file->close());
      }
      // A failed open must not leave a file behind, nor change one that was there.
      if (c.after == nullptr) {
        EXPECT_FALSE(dir.exists(name));
      } else {
        EXPECT_EQ(dir.read(name), c.after);
      }
      // Without this the second round would find files where its table says there are none.
      // Removing a missing file is no error for this call.
      std::filesystem::remove(dir / name);
    }
  }
}

// Random reads, writes, seeks and truncations against a string that models
// the file, with sizes around the buffer size.
TEST_F(FilesTest, BufferedFileBehavesLikeTheBytesItHolds) {
  // A fixed seed gives the same steps on each run, so a failure can be repeated.
  std::mt19937 rng(1991);
  OpenResult r = fs.open("C:\\MODEL", exclusive(Disposition::CreateNew));
  ASSERT_TRUE(r) << describe(r.error);
  File& f = *r.file;
  std::string model;
  int64_t pos = 0;
  // Picks tiny, middling and large sizes. The third range straddles 65536 and the last lies just
  // under twice that, so single calls can fit in the buffer, cross its end or exceed it.
  auto size = [&]() -> std::size_t {
    switch (rng() % 4) {
      case 0: return rng() % 8;
      case 1: return 200 + rng() % 400;
      case 2: return 60000 + rng() % 10000;  // around the buffer
      default: return 130000 + rng() % 1000;
    }
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // Of six outcomes two write, one reads, two seek, and the last truncates one time in four, so
    // that the file has a chance to grow.
    switch (rng() % 6) {
      case 0:
      case 1: {
        std::string data(size(), '\0');
        for (char& c : data) c = static_cast<char>(rng());
        ASSERT_TRUE(f.write(data));
        // Writing nothing changes nothing, even past the end.
        if (!data.empty()) {
          // Writing past the end fills the gap with zeros: with 10 bytes held and pos at 50,
          // writing 3 gives 53 bytes, of which 10 to 49 are zero.
          if (model.size() < static_cast<std::size_t>(pos) + data.size())
            model.resize(static_cast<std::size_t>(pos) + data.size(), '\0');
          model.replace(static_cast<std::size_t>(pos), data.size(), data);
        }
        pos += static_cast<int64_t>(data.size());
        break;
      }
      case 2: {
        std::string buf(size(), 'x');
        int64_t n = f.read(buf.data(), buf.size());
        // What is left from pos, but no more than was asked for: 600 bytes wanted at 100 of a
        // 300-byte file gives 200. At or past the end it is 0, not an error.
        std::size_t expect =
            static_cast<std::size_t>(pos) >= model.size()
                ? 0
                : std::min(buf.size(), model.size() - static_cast<std::size_t>(pos));
        ASSERT_EQ(n, static_cast<int64_t>(expect));
        // pos may lie past the end here, where substr would throw.
        if (expect > 0) {
          ASSERT_EQ(buf.substr(0, expect), model.substr(static_cast<std::size_t>(pos), expect));
        }
        pos += n;
        break;
      }
      case 3:
      case 4:
        // Reaches up to 99 bytes past the end, and the added 100 keeps the divisor above zero
        // while the file is empty.
        pos = static_cast<int64_t>(rng() % (model.size() + 100));
        ASSERT_TRUE(f.seek(pos));
        break;
      default:
        if (rng() % 4 == 0) {
          // Shortens the file or leaves its length alone. The position is not moved, so it may now
          // lie past the end.
          std::size_t len = rng() % (model.size() + 1);
          ASSERT_TRUE(f.truncate(static_cast<int64_t>(len)));
          model.resize(len);
        }
        break;
    }
    // Position and length have to count bytes that are still pending in the buffer, so they are
    // checked after each step and not just at the end.
    ASSERT_EQ(f.tell(), pos);
    ASSERT_EQ(f.length(), static_cast<int64_t>(model.size()));
  }
  ASSERT_TRUE(f.close());
  EXPECT_EQ(dir.read("MODEL"), model);
}

// A write over data still pending in the buffer: the newer bytes win,
// whatever their size against the buffer's.
TEST_F(FilesTest, WriteOverPendingDataKeepsTheNewerBytes) {
  // Leaves some bytes pending, seeks back to seekTo and writes size bytes there. The sizes sit one
  // below, at and one above 65536, and at twice that; the case with seekTo 100 joins the pending
  // bytes without overlapping them.
  struct Case {
    std::size_t pending, seekTo, size;
  } cases[] = {
      {100, 0, 65536},   {100, 0, 65535},  {100, 0, 65537}, {100, 50, 65536},
      {65000, 0, 65536}, {100, 100, 65536}, {300, 0, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pending << " pending, " << c.size << " at " << c.seekTo);
    OpenResult r = fs.open("C:\\OVER", exclusive(Disposition::CreateTruncate));
    ASSERT_TRUE(r) << describe(r.error);
    ASSERT_TRUE(r.file->write(std::string(c.pending, 'a')));
    ASSERT_TRUE(r.file->seek(static_cast<int64_t>(c.seekTo)));
    ASSERT_TRUE(r.file->write(std::string(c.size, 'b')));
    ASSERT_TRUE(r.file->close());
    std::string want(c.pending, 'a');
    // Grown first so that the replacement fits: 100 pending with 65536 at 50 makes 65586 bytes, 50
    // of them 'a' and the rest 'b'.
    want.resize(std::max(c.pending, c.seekTo + c.size));
    want.replace(c.seekTo, c.size, std::string(c.size, 'b'));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of this length.
    EXPECT_TRUE(dir.read("OVER") == want) << "the file differs from the bytes written";
  }
}

TEST_F(FilesTest, FlushHandsDataToTheSystemBeforeClose) {
  OpenResult r = fs.open("C:\\SEC01", exclusive(Disposition::OpenOrCreate));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r.file->write("header"));
  ASSERT_TRUE(r.file->flush());
  EXPECT_EQ(dir.read("SEC01"), "header");
  ASSERT_TRUE(r.file->write("+body"));
  // No flush comes before it: sync has to hand over the pending bytes itself.
  ASSERT_TRUE(r.file->sync());
  EXPECT_EQ(dir.read("SEC01"), "header+body");
  // The destructor writes what is pending.
  ASSERT_TRUE(r.file->write("+tail"));
  r.file.reset();
  EXPECT_EQ(dir.read("SEC01"), "header+body+tail");
}

TEST_F(FilesTest, AppendModeWritesAtTheEndWhoeverElseWrote) {
  dir.write("00640005.CLO", "first\r\n");
  const OpenMode aplus = mode(Access::ReadWrite, Share::DenyNone, Disposition::OpenOrCreate, true);
  OpenResult a = fs.open("C:\\00640005.CLO", aplus);
  // The other spelling has to find the same file. If case mattered, OpenOrCreate would quietly
  // make a second one and the lines would be split between them.
  OpenResult b = fs.open("C:\\00640005.clo", aplus);
  ASSERT_TRUE(a && b);
  // Seeking moves the place for reading; in append mode the write that follows still goes to the
  // end.
  ASSERT_TRUE(a.file->seek(0));
  ASSERT_TRUE(a.file->write("second\r\n"));
  ASSERT_TRUE(a.file->flush());
  ASSERT_TRUE(b.file->write("third\r\n"));
  ASSERT_TRUE(b.file->flush());
  ASSERT_TRUE(a.file->write("fourth\r\n"));
  // 7 + 8 + 7 + 8 bytes for the four lines. The position takes in the line b wrote meanwhile,
  // although a last wrote when the file had 15 bytes.
  EXPECT_EQ(a.file->tell(), 30);
  ASSERT_TRUE(a.file->write("fifth\r\n"));
  ASSERT_TRUE(a.file->seek(0));  // with the line still pending
  EXPECT_EQ(readAll(*a.file), "first\r\nsecond\r\nthird\r\nfourth\r\nfifth\r\n");
  ASSERT_TRUE(a.file->close());
  ASSERT_TRUE(b.file->close());
  EXPECT_EQ(dir.read("00640005.CLO"), "first\r\nsecond\r\nthird\r\nfourth\r\nfifth\r\n");
}

TEST_F(FilesTest, AccessAskedForIsAccessGiven) {
  dir.write("data", "abc");
  OpenResult ro = fs.open("C:\\DATA", mode(Access::Read, Share::DenyReadWrite));
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro.file->write("x"));  // the lock needed a writable descriptor; we asked to read
  EXPECT_FALSE(ro.file->truncate(0));
  char c;
  EXPECT_EQ(ro.file->read(&c, 1), 1);
  // Closes the file and so ends its DenyReadWrite hold, which would stand in the way of the next
  // open.
  ro.file.reset();

  OpenResult wo = fs.open("C:\\DATA", mode(Access::Write, Share::DenyWrite));
  ASSERT_TRUE(wo);
  // An access that was not asked for gives -1, while a read at the end of the file gives 0.
  // getByte has just -1 for both cases.
  EXPECT_EQ(wo.file->read(&c, 1), -1);
  EXPECT_EQ(wo.file->getByte(), -1);
  EXPECT_TRUE(wo.file->write("X"));
  ASSERT_TRUE(wo.file->close());
  EXPECT_EQ(wo.file->read(&c, 1), -1);  // closed
  EXPECT_FALSE(wo.file->write("y"));
  // Opening for writing did not empty the file: one byte was replaced and the other two stayed.
  EXPECT_EQ(dir.read("data"), "Xbc");
}

TEST_F(FilesTest, GetByteGivesBytesThenEndOfFile) {
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end.
  dir.write("bytes", std::string("\x00\xff\x0d", 3));
  OpenResult r = fs.open("C:\\BYTES", mode(Access::Read));
  ASSERT_TRUE(r);
  EXPECT_EQ(r.file->getByte(), 0);
  // Bytes come back as 0 to 255, so 0xff cannot be mistaken for the -1 that marks the end.
  EXPECT_EQ(r.file->getByte(), 255);
  EXPECT_EQ(r.file->getByte(), 13);
  EXPECT_EQ(r.file->getByte(), -1);
  EXPECT_EQ(r.file->getByte(), -1);
}

TEST_F(FilesTest, DirectoriesAreNotOpenedAsFiles) {
  std::filesystem::create_directories(dir / "IN");
  // The host lets a directory be opened for reading, so the refusal has to hold for plain reading
  // as well as for the modes that lock.
  for (OpenMode m : {mode(Access::Read), exclusive(), mode(Access::Read, Share::DenyWrite)}) {
    OpenResult r = fs.open("C:\\IN", m);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, FileError::NoPermission);
  }
  EXPECT_EQ(fs.open("C:\\IN\\MISSING\\X", exclusive()).error, FileError::NotFound);
  dir.write("plain", "");
  // A plain file in the place of a directory counts as a path that was not found, the same as a
  // missing directory.
  EXPECT_EQ(fs.open("C:\\PLAIN\\X", exclusive()).error, FileError::NotFound);
}

// Several host errors fold into one kind, which callers compare with, while code() keeps the exact
// number for the message.
TEST(FileErrors, FromErrno) {
  struct Case {
    int error;
    FileError expected;
  } cases[] = {
      {ENOENT, FileError::NotFound},     {ENOTDIR, FileError::NotFound},
      {EACCES, FileError::NoPermission}, {EPERM, FileError::NoPermission},
      {EROFS, FileError::NoPermission},  {EEXIST, FileError::Exists},
      {EIO, FileError::Other},           {ENOSPC, FileError::DiskFull},
      {EDQUOT, FileError::DiskFull},     {EAGAIN, FileError::Other},
      {0, FileError::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileErrorFromErrno(c.error), c.expected) << c.error;
    EXPECT_EQ(fileErrorFromErrno(c.error).code(), c.error);
  }
  // Every error has a text, and "held" reads differently from "missing".
  EXPECT_STRNE(describe(FileError::AccessDenied), describe(FileError::NotFound));
  EXPECT_STRNE(describe(FileError::AccessDenied), describe(FileError::NoPermission));
  // The host's own words where it gave a number; a held lock keeps ours.
  EXPECT_STREQ(describe(fileErrorFromErrno(ENOSPC)), "No space left on device");
  EXPECT_STREQ(describe(fileErrorFromErrno(EIO)), "Input/output error");
  EXPECT_STREQ(describe(FileError::DiskFull), "disk full");
  // EAGAIN has a host text too, but for a held lock that text would tell the user nothing useful,
  // so this pair keeps its own words.
  EXPECT_STREQ(describe({FileError::AccessDenied, EAGAIN}), "access denied (held by another program)");
}

// What the host reports reaches the caller as it is: a full device, an
// input or output error, a read at the end of the file that is no error.
TEST_F(FilesTest, HostFailuresCarryTheirReason) {
  // /dev/full is a Linux device that refuses written data with ENOSPC. The error therefore shows
  // up at the flush and not at the buffered write before it.
  OpenResult full = fs.open("/dev/full", mode(Access::Write));
  ASSERT_TRUE(full) << describe(full.error);
  EXPECT_TRUE(full.file->write("buffered"));  // the buffer takes it
  EXPECT_FALSE(full.file->flush());
  EXPECT_EQ(full.file->error(), FileError::DiskFull);
  EXPECT_EQ(full.file->error().code(), ENOSPC);

  // Nothing is mapped at address 0: reading the process's memory there is
  // an input or output error, not the end of a file.
  OpenResult memory = fs.open("/proc/self/mem", mode(Access::Read));
  ASSERT_TRUE(memory) << describe(memory.error);
  char c;
  EXPECT_EQ(memory.file->read(&c, 1), -1);
  EXPECT_EQ(memory.file->error(), FileError::Other);
  EXPECT_EQ(memory.file->error().code(), EIO);

  dir.write("short", "ab");
  OpenResult plain = fs.open("C:\\SHORT", mode(Access::Read));
  ASSERT_TRUE(plain);
  char buf[8];
  EXPECT_EQ(plain.file->read(buf, sizeof buf), 2);
  // The second read finds nothing left and returns 0; error() stays None, which is how a caller
  // tells the end from a failure.
  EXPECT_EQ(plain.file->read(buf, sizeof buf), 0);
  EXPECT_EQ(plain.file->error(), FileError::None);
}

TEST_F(FilesTest, DirectoriesAreSynced) {
  dir.write("in/a.pkt", "A");
  // The directory is accepted with or without its closing backslash, so a result of directoryOf
  // can be passed on as it is.
  EXPECT_EQ(fs.syncDir("C:\\IN\\"), FileError::None);
  EXPECT_EQ(fs.syncDir("C:\\IN"), FileError::None);
  EXPECT_EQ(fs.syncDir("C:\\MISSING\\"), FileError::NotFound);
}

// The separator or drive colon stays on the result, so a file name can be put straight after it.
// "C:" without a backslash means the current directory of that drive, and a bare name gives ".".
TEST(DirectoryOf, TheDirectoryPartOfAPath) {
  EXPECT_EQ(directoryOf("C:\\IN\\A.PKT"), "C:\\IN\\");
  EXPECT_EQ(directoryOf("/srv/bbs/SEC01"), "/srv/bbs/");
  EXPECT_EQ(directoryOf("C:A.PKT"), "C:");
  EXPECT_EQ(directoryOf("A.PKT"), ".");
}

TEST_F(FilesTest, RenameNeverReplaces) {
  dir.write("in/a.pkt", "A");
  dir.write("in/b.pkt", "B");
  // The target is taken, so the call fails and both files keep their bytes; replace() is the call
  // that overwrites.
  EXPECT_EQ(fs.rename("C:\\IN\\A.PKT", "C:\\IN\\B.PKT"), FileError::Exists);
  EXPECT_EQ(dir.read("in/a.pkt"), "A");
  EXPECT_EQ(dir.read("in/b.pkt"), "B");

  EXPECT_EQ(fs.rename("C:\\IN\\A.PKT", "C:\\IN\\A.BAD"), FileError::None);
  EXPECT_FALSE(dir.exists("in/a.pkt"));
  EXPECT_EQ(dir.read("in/A.BAD"), "A");
  EXPECT_EQ(fs.rename("C:\\IN\\A.PKT", "C:\\IN\\C.PKT"), FileError::NotFound);

  // The same checks through the link-and-unlink way of file systems
  // without RENAME_NOREPLACE.
  EXPECT_EQ(renameByLink(dir / "in/A.BAD", dir / "in/b.pkt"), FileError::Exists);
  EXPECT_EQ(dir.read("in/A.BAD"), "A");
  EXPECT_EQ(dir.read("in/b.pkt"), "B");
  // Takes host paths, not DOS ones, so the case of the names has to match here.
  EXPECT_EQ(renameByLink(dir / "in/A.BAD", dir / "in/a.tic"), FileError::None);
  EXPECT_FALSE(dir.exists("in/A.BAD"));
  EXPECT_EQ(dir.read("in/a.tic"), "A");
  EXPECT_EQ(renameByLink(dir / "in/none", dir / "in/x"), FileError::NotFound);
}

TEST_F(FilesTest, ReplacePutsOneFileInThePlaceOfAnother) {
  dir.write("SEC01", "old");
  dir.write("SEC01.TMP", "new");
  // Unlike rename, an existing target is no obstacle: its content is gone afterwards and the
  // source name with it.
  EXPECT_EQ(fs.replace("C:\\SEC01.TMP", "C:\\SEC01"), FileError::None);
  EXPECT_EQ(dir.read("SEC01"), "new");
  EXPECT_FALSE(dir.exists("SEC01.TMP"));
  EXPECT_EQ(fs.replace("C:\\SEC02.TMP", "C:\\SEC02"), FileError::NotFound);
}

TEST_F(FilesTest, RemoveAndDirectories) {
  dir.write("in/x.tic", "");
  EXPECT_EQ(fs.remove("C:\\IN\\X.TIC"), FileError::None);
  EXPECT_FALSE(dir.exists("in/x.tic"));
  EXPECT_EQ(fs.remove("C:\\IN\\X.TIC"), FileError::NotFound);
  EXPECT_EQ(fs.remove("C:\\IN"), FileError::NoPermission);  // a directory is no file

  EXPECT_EQ(fs.makeDir("C:\\IN\\Area1"), FileError::None);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "in/Area1"));
  // The host could hold both Area1 and AREA1, but to DOS they are one name, so the second counts
  // as already there.
  EXPECT_EQ(fs.makeDir("C:\\IN\\AREA1"), FileError::Exists);
  EXPECT_EQ(fs.makeDir("C:\\NONE\\AREA1"), FileError::NotFound);
  dir.write("in/Area1/f", "");
  // Just a failure is asked for, as hosts may report a directory that is not empty with different
  // error numbers.
  EXPECT_NE(fs.removeDir("C:\\IN\\AREA1"), FileError::None);  // not empty
  std::filesystem::remove(dir / "in/Area1/f");
  EXPECT_EQ(fs.removeDir("C:\\IN\\AREA1"), FileError::None);
  EXPECT_FALSE(dir.exists("in/Area1"));
  EXPECT_EQ(fs.changeDir("C:\\NOWHERE"), FileError::NotFound);

  auto info = fs.stat("C:\\IN");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->directory);
  EXPECT_EQ(info->attributes, attr::kDirectory);
  EXPECT_FALSE(fs.stat("C:\\IN\\NONE"));
}

// Identity is decided by what the paths lead to, not by their spelling or the bytes in the files.
// Two paths to nothing are not the same file, even when spelled alike, so a false result does not
// prove that the names differ.
TEST_F(FilesTest, SameFileKnowsOneFileByAnyOfItsNames) {
  dir.write("bbs/users.dat", "U");
  dir.write("bbs/other.dat", "U");
  std::filesystem::create_hard_link(dir / "bbs/users.dat", dir / "bbs/hard.dat");
  std::filesystem::create_symlink(dir / "bbs/users.dat", dir / "bbs/soft.dat");
  // Points drive D at the directory that drive C sees as \BBS, so one file can be reached through
  // two drives.
  env.set("KQ_DRIVE_D", dir / "bbs");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\BBS\\USERS.DAT", "C:\\BBS\\USERS.DAT", true},
      {"C:\\BBS\\USERS.DAT", "c:/bbs/users.dat", true},
      {"C:\\BBS\\USERS.DAT", "D:\\USERS.DAT", true},  // another drive onto the same directory
      {"C:\\BBS\\USERS.DAT", "C:\\BBS\\..\\BBS\\USERS.DAT", true},
      {"C:\\BBS\\USERS.DAT", "C:\\BBS\\HARD.DAT", true},
      {"C:\\BBS\\SOFT.DAT", "C:\\BBS\\USERS.DAT", true},
      {"C:\\BBS\\USERS.DAT", "C:\\BBS\\OTHER.DAT", false},  // the same bytes, another file
      {"C:\\BBS\\USERS.DAT", "C:\\BBS\\NEW.DAT", false},
      {"C:\\BBS\\NEW.DAT", "C:\\BBS\\NEW.DAT", false},  // nothing there yet
      {"C:\\BBS\\USERS.DAT", "Q:\\USERS.DAT", false},   // an unmapped drive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(sameFile(fs, c.a, c.b), c.same);
    // Asked both ways round, since the answer must not depend on the order of the paths.
    EXPECT_EQ(sameFile(fs, c.b, c.a), c.same);
  }
}


// Hours sit above bit 11, minutes above bit 5, and the low five bits hold seconds halved: 14:03:06
// is 28672 + 96 + 3 = 28771.
constexpr uint16_t dosTime(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }
// Years count from 1980 and the month from 1, unlike DateTime: 21 May 1991 is 11·512 + 5·32 + 21 =
// 5813.
constexpr uint16_t dosDate(int y, int mo, int d) {
  return static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d);
}

// The cases cover summer and winter offsets and both ends of the range: seven bits of year reach
// from 1980 to 2107, and an earlier time becomes the first moment of 1980.
TEST(DosStamps, AreLocalTimeWords) {
  struct Case {
    const char* zone;
    int64_t seconds;
    DosStamp stamp;
  } cases[] = {
      {"UTC0", 674834587, {dosTime(14, 3, 6), dosDate(1991, 5, 21)}},
      {"EST5EDT,M3.2.0,M11.1.0", 674834587, {dosTime(10, 3, 6), dosDate(1991, 5, 21)}},  // summer
      {"EST5EDT,M3.2.0,M11.1.0", 662688000, {dosTime(19, 0, 0), dosDate(1990, 12, 31)}},  // winter
      {"UTC0", 315532800, {dosTime(0, 0, 0), dosDate(1980, 1, 1)}},
      {"UTC0", 4354819198, {dosTime(23, 59, 58), dosDate(2107, 12, 31)}},
      {"UTC0", 0, {dosTime(0, 0, 0), dosDate(1980, 1, 1)}},  // nothing before 1980
  };
  for (const Case& c : cases) {
    kq::testing::ZoneSetting zone(c.zone);
    DosStamp s = toDosStamp(c.seconds);
    EXPECT_EQ(s.time, c.stamp.time) << c.zone << " " << c.seconds;
    EXPECT_EQ(s.date, c.stamp.date) << c.zone << " " << c.seconds;
    // A time before 1980 was raised to the start of the range, so it cannot be turned back.
    if (c.seconds >= 315532800) {
      // Odd seconds are lost in a stamp: 674834587 comes back as 674834586.
      EXPECT_EQ(fromDosStamp(s), c.seconds / 2 * 2) << c.zone << " " << c.seconds;
    }
  }
}

TEST_F(FilesTest, StampsOfFilesRoundTrip) {
  // Stamps hold local time, so the zone has to be fixed for the number checked below: 10:03:06 in
  // summer here is 14:03:06 UTC, or 674834586.
  kq::testing::ZoneSetting zone("EST5EDT,M3.2.0,M11.1.0");
  const DosStamp when{dosTime(10, 3, 6), dosDate(1991, 5, 21)};
  dir.write("FILE.ZIP", "zip");
  ASSERT_TRUE(fs.setStamp("C:\\file.zip", when));
  auto info = fs.stat("C:\\FILE.ZIP");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->stamp.time, when.time);
  EXPECT_EQ(info->stamp.date, when.date);
  struct stat st;
  ASSERT_EQ(::stat((dir / "FILE.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 674834586);

  // A stamp set on an open file holds after more is written and the file
  // is closed, as on DOS.
  OpenResult r = fs.open("C:\\COPY.ZIP", exclusive(Disposition::CreateNew));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r.file->write("part one"));
  // Set while data may still be pending and with more to come. The host moves the modification
  // time at each write, so the stamp has to be put back after the last bytes go out.
  ASSERT_TRUE(r.file->setStamp(when));
  auto open = r.file->stamp();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->date, when.date);
  ASSERT_TRUE(r.file->write(" and two"));
  ASSERT_TRUE(r.file->close());
  info = fs.stat("C:\\COPY.ZIP");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->stamp.time, when.time);
  EXPECT_EQ(info->stamp.date, when.date);
  // Eight bytes from each of the two writes, so keeping the stamp did not cost the later data.
  EXPECT_EQ(info->size, 16u);
  EXPECT_FALSE(fs.setStamp("C:\\NONE.ZIP", when));
}

}  // namespace
}  // namespace kq
