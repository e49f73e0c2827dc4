/*
 * Runs the two tree calls against a real directory on the host, where links lead out of the tree
 * in both absolute and relative form. Each test acts on a DOS path, then checks the host side:
 * what went, what stayed, and that the link targets still hold their bytes. The fixture rebuilds
 * the whole layout before each test, so a test may destroy it freely.
 */
#include "platform/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/tests/fs_fixture.h"

namespace kq {
namespace {

// An unpacked archive under C:\WORK\TMP beside files that must never be
// touched: C:\SECRET and the directory C:\KEEP, which links in the tree
// point at.
class UnpackedTree : public BoardDir {
 protected:
  void SetUp() override {
    dir.write("SECRET", "secret bytes");
    dir.write("KEEP/precious", "precious");
    dir.write("WORK/TMP/readme.txt", "read me");
    dir.write("WORK/TMP/docs/deep/notes.txt", "notes");
    dir.write("WORK/TMP/.hidden", "dot file");
    link(dir / "SECRET", "WORK/TMP/shadow");
    link(dir / "KEEP", "WORK/TMP/docs/keep");
    link("/no/such/target", "WORK/TMP/dangling");
    // Resolved from WORK/TMP, the two steps up reach the fixture's root, so this link leads to the
    // same file as KEEP/precious.
    link("../../KEEP/precious", "WORK/TMP/relative");
    ASSERT_EQ(::mkfifo((dir / "WORK/TMP/docs/fifo").c_str(), 0600), 0);
  }
  void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), (dir / at).c_str()), 0) << at;
  }
  void untouchedOutside() {
    EXPECT_EQ(dir.read("SECRET"), "secret bytes");
    EXPECT_EQ(dir.read("KEEP/precious"), "precious");
  }
};

TEST_F(UnpackedTree, SpecialEntriesGoAtEveryDepthFilesAndDirectoriesStay) {
  std::vector<std::string> removed = removeSpecialEntries(fs, "C:\\WORK\\TMP");
  // Directory reads promise no order, so the list is sorted before it is compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"dangling", "docs/fifo", "docs/keep", "relative",
                                               "shadow"}));
  struct stat st;
  // lstat looks at the link itself; stat would fail on "dangling" even if the link were still
  // there.
  for (const char* gone : {"shadow", "docs/keep", "dangling", "relative", "docs/fifo"})
    EXPECT_NE(::lstat((dir / "WORK/TMP/" + gone).c_str(), &st), 0) << gone;
  EXPECT_EQ(dir.read("WORK/TMP/readme.txt"), "read me");
  EXPECT_EQ(dir.read("WORK/TMP/docs/deep/notes.txt"), "notes");
  EXPECT_EQ(dir.read("WORK/TMP/.hidden"), "dot file");
  untouchedOutside();
  EXPECT_TRUE(removeSpecialEntries(fs, "C:\\WORK\\TMP").empty()) << "nothing left to weed";
}

TEST_F(UnpackedTree, EmptyingRemovesLinksAsLinksAndKeepsTheDirectory) {
  // A directory the archive left without permissions is emptied all the same.
  dir.write("WORK/TMP/locked/inside", "x");
  // With mode 0 an ordinary user's open fails with EACCES, which makes the walk set 0700 and try
  // again.
  ASSERT_EQ(::chmod((dir / "WORK/TMP/locked").c_str(), 0), 0);
  EXPECT_TRUE(emptyTree(fs, "C:\\WORK\\TMP"));
  EXPECT_TRUE(fs.find("C:\\WORK\\TMP\\*.*", attr::kAll).empty());
  auto info = fs.stat("C:\\WORK\\TMP");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->directory);
  untouchedOutside();
}

TEST_F(UnpackedTree, ALinkInThePlaceOfTheDirectoryIsNeitherEmptiedNorWeeded) {
  // The top directory is opened with O_NOFOLLOW, so a link there fails to open and KEEP is never
  // listed.
  link(dir / "KEEP", "WORK/LINKED");
  EXPECT_FALSE(emptyTree(fs, "C:\\WORK\\LINKED"));
  EXPECT_TRUE(removeSpecialEntries(fs, "C:\\WORK\\LINKED").empty());
  EXPECT_FALSE(emptyTree(fs, "C:\\WORK\\MISSING"));
  untouchedOutside();
}

}  // namespace
}  // namespace kq
