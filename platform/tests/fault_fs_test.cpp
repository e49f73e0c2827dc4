// The power-cut and full-disk double: what it keeps at a cut is what a disk
// keeps by the syncs made, and nothing works between the cut and revive().
#include <gtest/gtest.h>

#include "platform/testing/fault_fs.h"
#include "platform/tests/fs_fixture.h"

namespace kq {
namespace {

using kq::testing::FaultInjectionFileSystem;

// Puts the fault double on top of the fixture's file system, both working on the same directory.
// Tests change files through fault and look at the outcome through dir, which still works while
// the power is cut.
class FaultFs : public BoardDir {
 public:
  FaultFs() {
    // Written before the double is built, so these bytes count as already on the disk and survive
    // a cut without a sync.
    dir.write("in/old", "old bytes");
    fault = std::make_unique<FaultInjectionFileSystem>(fs, dir.path());
  }
  std::unique_ptr<File> create(const std::string& name, std::string_view bytes) {
    OpenResult r = fault->open(name, mode(Access::ReadWrite, Share::DenyReadWrite,
                                          Disposition::CreateTruncate));
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. After a
    // failed open the caller gets a null pointer.
    EXPECT_TRUE(r) << describe(r.error);
    if (r) {
      EXPECT_TRUE(r.file->write(bytes));
    }
    return std::move(r.file);
  }
  std::string content(const std::string& name) {
    // The marker keeps a missing file apart from an empty one; both occur as results of a cut.
    return dir.exists(name) ? dir.read(name) : std::string("<none>");
  }

  std::unique_ptr<FaultInjectionFileSystem> fault;
};

// Each case does its work, then the power goes; the files are then as the
// syncs made along the way left them.
TEST_F(FaultFs, APowerCutKeepsWhatWasSyncedAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(FaultFs&)> work;
    std::map<std::string, std::string> after;  // in/old and in/new
  } cases[] = {
      {"unsynced new file", [](FaultFs& t) { t.create("C:\\IN\\NEW", "new"); },
       {{"in/NEW", "<none>"}, {"in/old", "old bytes"}}},
      {"new file synced, its directory not",
       [](FaultFs& t) { EXPECT_TRUE(t.create("C:\\IN\\NEW", "new")->sync()); },
       {{"in/NEW", "<none>"}}},
      {"directory synced, the file not",
       [](FaultFs& t) {
         // The name is made durable by syncDir, but flush passes the bytes to the system and not
         // to the disk, so an empty file is left.
         auto f = t.create("C:\\IN\\NEW", "new");
         EXPECT_TRUE(f->flush());
         EXPECT_EQ(t.fault->syncDir("C:\\IN"), FileError::None);
       },
       {{"in/NEW", ""}}},
      {"both synced",
       [](FaultFs& t) {
         EXPECT_TRUE(t.create("C:\\IN\\NEW", "new")->sync());
         EXPECT_EQ(t.fault->syncDir("C:\\IN\\"), FileError::None);
       },
       {{"in/NEW", "new"}}},
      {"overwritten in place after a sync",
       [](FaultFs& t) {
         OpenResult r = t.fault->open("C:\\IN\\OLD", mode(Access::ReadWrite));
         ASSERT_TRUE(r);
         EXPECT_TRUE(r.file->write("OLD") && r.file->sync());
         // These five bytes and the truncation below come after the last sync, so the cut undoes
         // both and leaves "OLD bytes" at its full nine characters.
         EXPECT_TRUE(r.file->seek(4) && r.file->write("XXXXX") && r.file->flush());
         EXPECT_TRUE(r.file->truncate(2));
       },
       {{"in/old", "OLD bytes"}}},
      {"removed, the directory not synced",
       [](FaultFs& t) { EXPECT_EQ(t.fault->remove("C:\\IN\\OLD"), FileError::None); },
       {{"in/old", "old bytes"}}},
      {"removed and the directory synced",
       [](FaultFs& t) {
         EXPECT_EQ(t.fault->remove("C:\\IN\\OLD"), FileError::None);
         EXPECT_EQ(t.fault->syncDir("C:\\IN"), FileError::None);
       },
       {{"in/old", "<none>"}}},
      {"replaced by a synced copy, the directory not synced",
       [](FaultFs& t) {
         EXPECT_TRUE(t.create("C:\\IN\\NEW", "copy")->sync());
         // A replacement changes names, which belong to the directory. With no syncDir the old
         // name gets its old bytes back, and NEW is gone because its creation was not synced
         // either.
         EXPECT_EQ(t.fault->replace("C:\\IN\\NEW", "C:\\IN\\OLD"), FileError::None);
       },
       {{"in/old", "old bytes"}, {"in/NEW", "<none>"}}},
      {"replaced by a synced copy and the directory synced",
       [](FaultFs& t) {
         EXPECT_TRUE(t.create("C:\\IN\\NEW", "copy")->sync());
         EXPECT_EQ(t.fault->replace("C:\\IN\\NEW", "C:\\IN\\OLD"), FileError::None);
         EXPECT_EQ(t.fault->syncDir("C:\\IN"), FileError::None);
       },
       {{"in/old", "copy"}, {"in/NEW", "<none>"}}},
      {"replaced by a copy never synced, the directory synced",
       [](FaultFs& t) {
         // Flushed but not synced: the new name reaches the disk without its bytes, and the old
         // content is lost as well. A durable replacement therefore needs sync, replace, syncDir,
         // in that order.
         EXPECT_TRUE(t.create("C:\\IN\\NEW", "copy")->flush());
         EXPECT_EQ(t.fault->replace("C:\\IN\\NEW", "C:\\IN\\OLD"), FileError::None);
         EXPECT_EQ(t.fault->syncDir("C:\\IN"), FileError::None);
       },
       {{"in/old", ""}}},
      {"a file an outside program wrote", [](FaultFs& t) { t.dir.write("in/NEW", "outside"); },
       {{"in/NEW", "<none>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the starting files before the new double is built, because what is there at that
    // moment is what it takes as already on disk. A NEW left by an earlier case would otherwise
    // survive the cut.
    dir.write("in/old", "old bytes");
    std::remove((dir / "in/NEW").c_str());
    fault = std::make_unique<FaultInjectionFileSystem>(fs, dir.path());
    c.work(*this);
    fault->powerCut();
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(content(name), bytes) << name;
  }
}

TEST_F(FaultFs, TheCutComesBeforeTheChangeAskedForAndEverythingIsDeadUntilRevived) {
  auto f = create("C:\\IN\\NEW", "abc");  // changes 1 (create) and 2 (write)
  ASSERT_EQ(fault->changes(), 2);
  // Counts from this call and not from the start: the next change goes through and the second one,
  // change 4 overall, meets the cut.
  fault->cutBeforeChange(2);
  EXPECT_TRUE(f->sync());  // change 3 happens
  EXPECT_FALSE(fault->isCut());
  EXPECT_FALSE(f->write("d"));  // change 4 does not
  EXPECT_TRUE(fault->isCut());
  EXPECT_EQ(f->error().code(), EIO);
  char c;
  EXPECT_EQ(f->read(&c, 1), -1);
  EXPECT_FALSE(f->close());
  EXPECT_FALSE(fault->open("C:\\IN\\OLD", mode(Access::Read)));
  EXPECT_TRUE(fault->find("C:\\IN\\*", attr::kAll).empty());
  EXPECT_NE(fault->remove("C:\\IN\\OLD"), FileError::None);
  // Read straight from the directory, so this shows what the disk holds while the double refuses
  // everything.
  EXPECT_EQ(content("in/old"), "old bytes");
  EXPECT_EQ(content("in/NEW"), "<none>");  // its directory was never synced

  fault->revive();
  EXPECT_EQ(fault->changes(), 0);
  // The dead file's lock went with the power.
  OpenResult again = fault->open("C:\\IN\\OLD", exclusive());
  // f is still alive here and was opened with DenyReadWrite, yet an exclusive open has to succeed
  // after revive().
  ASSERT_TRUE(again) << describe(again.error);
  EXPECT_EQ(readAll(*again.file), "old bytes");
}

TEST_F(FaultFs, AFullDiskFailsWritesUntilThereIsRoomAgain) {
  fault->setRoom(5);
  // Takes 3 of the 5 bytes of room, leaving 2.
  auto f = create("C:\\IN\\NEW", "abc");
  // Three bytes do not fit in two, and the write fails as a whole: it uses no room and leaves the
  // position alone, which is why "de" fits next and the file ends as "abcdef".
  EXPECT_FALSE(f->write("def"));
  EXPECT_EQ(f->error(), FileError::DiskFull);
  EXPECT_STREQ(describe(f->error()), "No space left on device");
  EXPECT_TRUE(f->write("de"));
  EXPECT_FALSE(f->write("f"));
  // The refused "def" and the first "f".
  EXPECT_EQ(fault->fullWrites(), 2);
  fault->setRoom(std::nullopt);
  EXPECT_TRUE(f->write("f"));
  EXPECT_TRUE(f->close());
  EXPECT_EQ(content("in/NEW"), "abcdef");
}

}  // namespace
}  // namespace kq
