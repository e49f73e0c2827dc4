#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/tests/fs_fixture.h"

namespace kq {
namespace {

using LocksTest = BoardDir;

// Another process that opens a file through its own file system, holds it
// until told to let go, then ends. Talks over two pipes, one byte a step.
class OtherProgram {
 public:
  // `unprivileged`: the other program runs as a user without special
  // rights (when we are root, so that file permissions count for it).
  OtherProgram(const std::string& drive, const std::string& path, OpenMode mode,
               bool unprivileged = false) {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(5);
      kq::testing::MapEnvironment env;
      env.set("KQ_DRIVE_C", drive);
      ErrorLines console;
      PathResolver paths(env, &console);
      PosixFileSystem fs(paths);
      OpenResult r = fs.open(path, mode);
      char answer = static_cast<char>(r.error.kind());
      if (::write(toParent[1], &answer, 1) != 1) ::_exit(2);
      char go;
      if (::read(toChild[0], &go, 1) != 1) ::_exit(3);
      if (r && !r.file->close()) ::_exit(4);
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    toChild_ = toChild[1];
    fromChild_ = toParent[0];
    char answer = 0;
    error_ = ::read(fromChild_, &answer, 1) == 1 ? static_cast<FileError::Kind>(answer) : FileError::Other;
  }
  ~OtherProgram() { release(); }

  bool opened() const { return error_ == FileError::None; }
  FileError error() const { return error_; }
  // Lets the file go and waits for the process to end.
  int release() {
    if (pid_ <= 0) return status_;
    char go = 'g';
    if (::write(toChild_, &go, 1) != 1) std::perror("write");
    ::close(toChild_);
    ::close(fromChild_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  FileError error_ = FileError::Other;
  int status_ = -1;
};

TEST_F(LocksTest, FileHeldByAnotherProgramIsAccessDeniedUntilReleased) {
  dir.write("bbs/msgs/SEC01", "section");
  OtherProgram board(dir.path(), "C:\\BBS\\MSGS\\SEC01", exclusive());
  ASSERT_TRUE(board.opened());

  for (OpenMode m : {exclusive(), exclusive(Disposition::OpenOrCreate),
                     mode(Access::Read, Share::DenyReadWrite), mode(Access::Read, Share::DenyWrite),
                     mode(Access::ReadWrite, Share::DenyReadWrite, Disposition::CreateTruncate)}) {
    OpenResult r = fs.open("C:\\BBS\\MSGS\\SEC01", m);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, FileError::AccessDenied);
  }
  // The held file is left as it was: no create-truncate emptied it.
  EXPECT_EQ(dir.read("bbs/msgs/SEC01"), "section");
  // A missing file is never taken for a held one.
  EXPECT_EQ(fs.open("C:\\BBS\\MSGS\\SEC02", exclusive()).error, FileError::NotFound);
  // An open that asks for no sharing mode takes no lock.
  EXPECT_TRUE(fs.open("C:\\BBS\\MSGS\\SEC01", mode(Access::Read)));

  ASSERT_EQ(board.release(), 0);
  OpenResult r = fs.open("C:\\BBS\\MSGS\\SEC01", exclusive());
  ASSERT_TRUE(r) << describe(r.error);
  EXPECT_EQ(readAll(*r.file), "section");
}

TEST_F(LocksTest, SharingModesExcludeEachOther) {
  dir.write("SEC01", "");
  const OpenMode denyAll = exclusive();
  const OpenMode readDenyAll = mode(Access::Read, Share::DenyReadWrite);
  const OpenMode denyWrite = mode(Access::Read, Share::DenyWrite);
  const OpenMode writeDenyWrite = mode(Access::Write, Share::DenyWrite);
  const OpenMode none = mode(Access::ReadWrite);
  struct Case {
    const char* what;
    OpenMode first, second;
    bool secondOpens;
  } cases[] = {
      {"exclusive, exclusive", denyAll, denyAll, false},
      {"exclusive reader, exclusive", readDenyAll, denyAll, false},
      {"exclusive, exclusive reader", denyAll, readDenyAll, false},
      {"exclusive, deny write", denyAll, denyWrite, false},
      {"deny write, exclusive", denyWrite, denyAll, false},
      {"deny write, deny write", denyWrite, denyWrite, true},
      {"deny write, writer denying write", denyWrite, writeDenyWrite, true},
      {"deny none, exclusive", none, denyAll, true},
      {"exclusive, deny none", denyAll, none, true},
  };
  for (const Case& c : cases) {
    // Within one process as between two: the lock belongs to the open file.
    OpenResult first = fs.open("C:\\SEC01", c.first);
    ASSERT_TRUE(first) << c.what;
    OpenResult second = fs.open("C:\\SEC01", c.second);
    EXPECT_EQ(static_cast<bool>(second), c.secondOpens) << c.what;
    if (!c.secondOpens) {
      EXPECT_EQ(second.error, FileError::AccessDenied) << c.what;
    }
    second.file.reset();

    OtherProgram other(dir.path(), "C:\\SEC01", c.second);
    EXPECT_EQ(other.error(), c.secondOpens ? FileError::None : FileError::AccessDenied)
        << c.what << " (other process)";
    EXPECT_EQ(other.release(), 0);
  }
}

// An exclusive reader of a file it may not write cannot take a write lock;
// its read lock still keeps every exclusive opener out. A writer the host
// refuses is told apart from a held file.
TEST_F(LocksTest, ReadOnlyFilesAreHeldByTheirExclusiveReader) {
  ::chmod(dir.path().c_str(), 0755);
  dir.write("SEC01", "read only");
  ::chmod((dir / "SEC01").c_str(), 0444);
  {
    OtherProgram writer(dir.path(), "C:\\SEC01", exclusive(), true);
    EXPECT_EQ(writer.error(), FileError::NoPermission);
  }
  OtherProgram reader(dir.path(), "C:\\SEC01", mode(Access::Read, Share::DenyReadWrite), true);
  ASSERT_TRUE(reader.opened());
  EXPECT_EQ(fs.open("C:\\SEC01", exclusive()).error, FileError::AccessDenied);
  EXPECT_EQ(fs.open("C:\\SEC01", mode(Access::Read, Share::DenyReadWrite)).error,
            FileError::AccessDenied);
  EXPECT_EQ(reader.release(), 0);
  EXPECT_TRUE(fs.open("C:\\SEC01", exclusive()));
}

TEST_F(LocksTest, LockEndsWithTheFile) {
  dir.write("SEC01", "");
  {
    OpenResult r = fs.open("C:\\SEC01", exclusive());
    ASSERT_TRUE(r);
  }
  OpenResult r = fs.open("C:\\SEC01", exclusive());
  ASSERT_TRUE(r);
  ASSERT_TRUE(r.file->close());
  EXPECT_TRUE(fs.open("C:\\SEC01", exclusive()));
}

// An outside program started while a file is held must not keep its lock
// alive after we close it.
TEST_F(LocksTest, StartedProgramsDoNotInheritTheLock) {
  dir.write("SEC01", "");
  OpenResult r = fs.open("C:\\SEC01", exclusive());
  ASSERT_TRUE(r);
  // The pipe's write end closes when the child has started the program.
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  ::close(started[1]);
  char byte;
  ASSERT_EQ(::read(started[0], &byte, 1), 0);
  ::close(started[0]);
  ASSERT_TRUE(r.file->close());
  OpenResult again = fs.open("C:\\SEC01", exclusive());
  EXPECT_TRUE(again) << describe(again.error);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The holder of a section may delete it and put a rewritten file in its
// place before it lets go; whoever waited must get the new file, never the
// unlinked old one.
TEST_F(LocksTest, FileReplacedWhileWaitingIsOpenedAfresh) {
  dir.write("bbs/SEC01", "old");
  dir.write("bbs/SEC01.TMP", "new");
  int calls = 0;
  fs.beforeLock = [&](const std::string& host) {
    if (calls++ == 0) std::filesystem::rename(dir / "bbs/SEC01.TMP", host);
  };
  OpenResult r = fs.open("C:\\BBS\\SEC01", exclusive());
  ASSERT_TRUE(r) << describe(r.error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(readAll(*r.file), "new");
  ASSERT_TRUE(r.file->write("+appended"));
  ASSERT_TRUE(r.file->close());
  EXPECT_EQ(dir.read("bbs/SEC01"), "new+appended");
}

TEST_F(LocksTest, FileDeletedWhileWaiting) {
  struct Case {
    Disposition disposition;
    FileError error;
  } cases[] = {
      {Disposition::OpenExisting, FileError::NotFound},
      {Disposition::OpenOrCreate, FileError::None},
  };
  for (const Case& c : cases) {
    dir.write("SEC01", "deleted");
    bool first = true;
    fs.beforeLock = [&](const std::string& host) {
      if (first) std::filesystem::remove(host);
      first = false;
    };
    OpenResult r = fs.open("C:\\SEC01", exclusive(c.disposition));
    EXPECT_EQ(r.error, c.error);
    if (r) {
      ASSERT_TRUE(r.file->write("fresh"));
      ASSERT_TRUE(r.file->close());
      EXPECT_EQ(dir.read("SEC01"), "fresh");
    }
  }
}

TEST_F(LocksTest, FileReplacedOverAndOverIsReportedBusy) {
  dir.write("SEC01", "");
  fs.beforeLock = [&](const std::string& host) {
    dir.write("next", "");
    std::filesystem::rename(dir / "next", host);
  };
  OpenResult r = fs.open("C:\\SEC01", exclusive());
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, FileError::AccessDenied);
}

}  // namespace
}  // namespace kq
