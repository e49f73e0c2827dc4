// A file replaced through a temporary one: the target holds the old bytes
// or the complete new ones, whatever step fails.
#include "common/replacement.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::ForwardingFile;
using testing::ForwardingFileSystem;
using testing::TestHost;

enum class Step { None, Sync, Rename, DirectorySync };

class FailingFile : public ForwardingFile {
 public:
  FailingFile(std::unique_ptr<File> inner, bool failSync) : ForwardingFile(std::move(inner)), failSync_(failSync) {}
  bool sync() override { return failSync_ ? false : inner_->sync(); }
  FileError error() const override { return failSync_ ? FileError::Other : inner_->error(); }

 private:
  bool failSync_;
};

// Fails the one step of a commit that a case names.
class FailingFs : public ForwardingFileSystem {
 public:
  FailingFs(FileSystem& inner, Step step) : ForwardingFileSystem(inner), step_(step) {}
  OpenResult open(std::string_view p, OpenMode m) override {
    OpenResult r = inner_.open(p, m);
    if (r) r.file = std::make_unique<FailingFile>(std::move(r.file), step_ == Step::Sync);
    return r;
  }
  FileError replace(std::string_view a, std::string_view b) override {
    return step_ == Step::Rename ? FileError::AccessDenied : inner_.replace(a, b);
  }
  FileError syncDir(std::string_view p) override {
    return step_ == Step::DirectorySync ? FileError::Other : inner_.syncDir(p);
  }

 private:
  Step step_;
};

TEST(Replacement, TheTargetHoldsTheOldFileOrTheWholeNewOne) {
  struct Case {
    const char* what;
    Step fails;
    bool committed;    // commit() reports success
    const char* left;  // the target afterwards
    bool warned;       // a line on standard error
  } cases[] = {
      {"every step works", Step::None, true, "new", false},
      {"the new file cannot be synced", Step::Sync, false, "old", false},
      {"the rename fails", Step::Rename, false, "old", false},
      // The new file is in place and every reader finds it: only a warning.
      {"the directory cannot be synced", Step::DirectorySync, true, "new", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost t;
    t.dir.write("USERS.BBS", "old");
    FailingFs fs(t.host().fs, c.fails);
    Host host = t.hostWith(fs);
    {
      Replacement r(host, t.dir / "USERS.BBS", t.dir / "USERS.BBS$", "usrmigr");
      ASSERT_EQ(r.create(), FileError::None);
      ASSERT_TRUE(r.file().write("new", 3));
      EXPECT_EQ(r.commit() == FileError::None, c.committed);
    }
    EXPECT_EQ(t.dir.read("USERS.BBS"), c.left);
    EXPECT_FALSE(t.dir.exists("USERS.BBS$")) << "the temporary file is gone";
    ASSERT_EQ(t.console.errors.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(t.console.errors[0].find("usrmigr: syncing the directory of"), std::string::npos);
    }
  }
}

TEST(Replacement, WithoutACommitTheTargetIsUntouched) {
  TestHost t;
  t.dir.write("FILES1.BBS", "old");
  {
    Replacement r(t.host(), t.dir / "FILES1.BBS", t.dir / "FILES1.TMP", "listgen");
    ASSERT_EQ(r.create(), FileError::None);
    ASSERT_TRUE(r.file().write("half", 4));
  }
  EXPECT_EQ(t.dir.read("FILES1.BBS"), "old");
  EXPECT_FALSE(t.dir.exists("FILES1.TMP"));
}

// A temporary file that another run holds keeps that run's bytes.
TEST(Replacement, ATemporaryFileHeldByAnotherRunIsLeftAlone) {
  TestHost t;
  Replacement first(t.host(), t.dir / "FILES1.BBS", t.dir / "FILES1.TMP", "listgen");
  ASSERT_EQ(first.create(), FileError::None);
  ASSERT_TRUE(first.file().write("first", 5));
  ASSERT_TRUE(first.file().flush());
  {
    Replacement second(t.host(), t.dir / "FILES1.BBS", t.dir / "FILES1.TMP", "listgen");
    EXPECT_EQ(second.create(), FileError::AccessDenied);
  }
  EXPECT_EQ(t.dir.read("FILES1.TMP"), "first");
  EXPECT_EQ(first.commit(), FileError::None);
  EXPECT_EQ(t.dir.read("FILES1.BBS"), "first");
}

}  // namespace
}  // namespace kq
