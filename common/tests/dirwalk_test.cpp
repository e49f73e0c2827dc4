/*
 * Tests the rules for DOS names, the directory part of a search pattern, and the walk over a
 * directory tree. A walk test builds its tree in the test directory, which KQ_DRIVE_C makes drive
 * C, runs walkTree with a Recorder as the visitor and compares the recorded lines in order.
 * Skipped entries are told before the line of the directory that holds them, and a directory's
 * line comes before those of its subdirectories. What directory() returns decides whether the walk
 * goes on below it.
 */
#include "common/dirwalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::TestHost;
using Lines = std::vector<std::string>;

// Up to eight characters, then optionally a dot and one to three more: "12345678.123" just fits,
// "123456789" is one too long. "X!#$%&'().-@^" fails on length alone, with nine characters before
// its dot; the same signs pass in "!#$%&'()".
TEST(DosNames, EightDotThreeInAnyCase) {
  struct Case {
    const char* name;
    bool dos;
  } cases[] = {
      {"FILE.ZIP", true},      {"file.zip", true},     {"Mixed.Zip", true},
      {"12345678.123", true},  {"README", true},       {"A", true},
      {"A.B", true},           {"X!#$%&'().-@^", false}, {"!#$%&'()", true},
      {"-@^_`{}~.!#$", true},  {"123456789", false},   {"123456789.TXT", false},
      {"FILE.ZIPX", false},    {"FILE.", false},       {".PROFILE", false},
      {"A.B.C", false},        {"", false},            {"MY FILE", false},
      {"A+B.TXT", false},      {"A,B", false},         {"A;B", false},
      {"A=B", false},          {"[X]", false},         {"A|B", false},
      {"A<B", false},          {"A>B", false},         {"A\"B", false},
      {"A*", false},           {"A?", false},          {"A:B", false},
      {"A\\B", false},         {"TAB\tX", false},      {"DEL\x7f", false},
      {"\xe9t\xe9.txt", true},  // code page characters DOS takes as they come
  };
  for (const Case& c : cases) EXPECT_EQ(isDosName(c.name), c.dos) << c.name;
}

// The separator stays in the result, so a found name can be appended as it is. In "C:\FILES*.*"
// the word FILES belongs to the name pattern, which leaves "C:\". Both kinds of slash count, and a
// pattern with neither slash nor drive gives an empty directory.
TEST(PatternDirectory, UpToTheLastSeparatorElseTheDrive) {
  struct Case {
    const char* pattern;
    const char* directory;
  } cases[] = {
      {"C:\\FILES\\*.*", "C:\\FILES\\"}, {"C:\\FILES*.*", "C:\\"},  {"C:*.*", "C:"},
      {"/srv/files/*.*", "/srv/files/"}, {"C:\\A/B\\X", "C:\\A/B\\"}, {"FILES*.*", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(patternDirectory(c.pattern), c.directory) << c.pattern;
}

// Records the visit in one line per directory ("depth path: entries") and
// one per skipped entry.
class Recorder : public WalkVisitor {
 public:
  // Lines and hostPaths grow together here, but skipped() adds to lines alone, so the same index
  // fits both only in a walk that skips nothing. Without an enter function the walk goes in
  // everywhere it can.
  bool directory(const WalkedDirectory& dir) override {
    std::string line = std::to_string(dir.depth) + " " + dir.dosPath + ":";
    for (const DirEntry& e : dir.entries) line += " " + e.name;
    if (dir.error == FileError::NotFound) line += " [not found]";
    if (dir.error == FileError::NoPermission) line += " [no permission]";
    lines.push_back(line);
    hostPaths.push_back(dir.hostPath);
    return enter == nullptr || enter(dir);
  }
  // The DOS path ends in its separator, so the entry's name follows it directly.
  void skipped(const WalkedDirectory& in, const DirEntry& e, Skip why) override {
    lines.push_back(std::string(why == Skip::NotDosName ? "  not a DOS name: " : "  link: ") + in.dosPath +
                    e.name);
  }
  std::function<bool(const WalkedDirectory&)> enter;
  Lines lines;
  Lines hostPaths;
};

class WalkTest : public ::testing::Test {
 protected:
  WalkTest() { t.env.set("KQ_DRIVE_C", t.dir.path()); }
  void mkdir(const std::string& path) { std::filesystem::create_directories(t.dir / path); }
  Lines walk(std::string_view from) {
    Recorder r;
    walkTree(t.host().fs, from, r);
    return r.lines;
  }
  TestHost t;
};

TEST_F(WalkTest, DepthFirstSubdirectoriesInByteOrderOfTheirDosNames) {
  // Made in no particular order, in mixed case; "_" sorts after the letters
  // once the names are upper case, although "a_" comes before "ab" on disk.
  for (const char* d : {"files/c", "files/a_", "files/B/z", "files/B/y", "files/ab", "files/.git/x"})
    mkdir(d);
  t.dir.write("files/c/file.txt", "x");
  t.dir.write("files/B/y/deep.zip", "x");
  t.dir.write("files/top.arc", "x");
  // The entries are listed in byte order of their names on disk, "B" before "a_", while the visits
  // follow the upper case names: AB, A_, B, C. The directory .git is listed but not entered, so
  // its "x" appears nowhere.
  EXPECT_EQ(walk("C:\\FILES\\"), (Lines{
                                     "0 C:\\FILES\\: .git B a_ ab c top.arc",
                                     "1 C:\\FILES\\ab\\:",
                                     "1 C:\\FILES\\a_\\:",
                                     "1 C:\\FILES\\B\\: y z",
                                     "2 C:\\FILES\\B\\y\\: deep.zip",
                                     "2 C:\\FILES\\B\\z\\:",
                                     "1 C:\\FILES\\c\\: file.txt",
                                 }));
}

TEST_F(WalkTest, NamesDosCannotHoldAreLeftOutWithAllTheyHold) {
  mkdir("files/long directory name/inside");
  mkdir("files/ok");
  t.dir.write("files/long directory name/inside/x.zip", "x");
  t.dir.write("files/a very long file name.zip", "x");
  t.dir.write("files/archive.tar.gz", "x");
  t.dir.write("files/.hidden", "x");
  t.dir.write("files/ok/new\x1b[2J.txt", "x");
  // A skipped directory gets one line and nothing below it is told: inside and x.zip are missing
  // here. The name .hidden fails isDosName() and is still kept as an entry.
  EXPECT_EQ(walk("C:\\FILES\\"), (Lines{
                                     "  not a DOS name: C:\\FILES\\a very long file name.zip",
                                     "  not a DOS name: C:\\FILES\\archive.tar.gz",
                                     "  not a DOS name: C:\\FILES\\long directory name",
                                     "0 C:\\FILES\\: .hidden ok",
                                     "  not a DOS name: C:\\FILES\\ok\\new\x1b[2J.txt",
                                     "1 C:\\FILES\\ok\\:",
                                 }));
  // Each control character becomes one question mark, while the printable rest of the escape
  // sequence, "[2J", stays.
  EXPECT_EQ(printableName("new\x1b[2J\n.txt"), "new?[2J?.txt");
}

// A hidden name is kept only when what follows its dot is made of
// characters DOS takes: the board appends the name to the directory's path,
// so a backslash in it would lead out of the directory, and control
// characters or blanks name nothing it can open.
TEST_F(WalkTest, HiddenNamesAreKeptOnlyWithCharactersDosTakes) {
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {".hidden", true},         {".config.bak", true},  {".!#$%&'()", true},
      {".\\..\\KQ.CFG", false},  {".A\\B", false},       {". x", false},
      {".\x1b[2J", false},       {".a:b", false},        {".*", false},
      {".?", false},             {".a;b", false},        {".\t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printableName(c.name));
    // Starting from an empty directory keeps the names of earlier cases out of the expected lines.
    std::filesystem::remove_all(t.dir / "files");
    mkdir("files");
    // To the host a backslash is an ordinary character, so ".\..\KQ.CFG" is created as a single
    // file inside files.
    t.dir.write(std::string("files/") + c.name, "x");
    const Lines expected =
        c.kept ? Lines{std::string("0 C:\\FILES\\: ") + c.name}
               : Lines{std::string("  not a DOS name: C:\\FILES\\") + c.name, "0 C:\\FILES\\:"};
    EXPECT_EQ(walk("C:\\FILES\\"), expected);
  }
}

TEST_F(WalkTest, LinksToDirectoriesAreNeverEnteredLinksToFilesAreFiles) {
  mkdir("files/sub");
  t.dir.write("files/sub/real.zip", "12345");
  std::filesystem::create_symlink("..", t.dir / "files/sub/up");  // a loop
  std::filesystem::create_symlink("sub", t.dir / "files/alias");
  std::filesystem::create_symlink("real.zip", t.dir / "files/sub/same.zip");
  // A link to a directory is reported as skipped but stays among the entries, unlike a name DOS
  // cannot hold, which is taken out. The link to a file, same.zip, is listed with no report.
  EXPECT_EQ(walk("C:\\FILES\\"), (Lines{
                                     "  link: C:\\FILES\\alias",
                                     "0 C:\\FILES\\: alias sub",
                                     "  link: C:\\FILES\\sub\\up",
                                     "1 C:\\FILES\\sub\\: real.zip same.zip up",
                                 }));
}

// A file system on which some directories cannot be listed.
class Unlistable : public testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Only searches inside the locked directory fail. The search of its parent has no "/locked/" in
  // the pattern, so the directory itself is still found and then visited.
  SearchResult search(std::string_view pattern, uint8_t attributes) override {
    if (pattern.find("/locked/") != std::string_view::npos) return {{}, FileError::NoPermission};
    return inner_.search(pattern, attributes);
  }
};

TEST_F(WalkTest, ADirectoryThatCannotBeSearchedIsToldAndTheWalkGoesOn) {
  mkdir("files/a");
  mkdir("files/locked/inner");
  mkdir("files/z");
  Unlistable fs(t.host().fs);
  Recorder r;
  walkTree(fs, "C:\\FILES\\", r);
  // The failed directory still gets its visit, with no entries and the error set, so the visitor
  // can tell it from an empty one. Its subdirectory inner stays unknown, and z is walked as usual.
  EXPECT_EQ(r.lines, (Lines{
                         "0 C:\\FILES\\: a locked z",
                         "1 C:\\FILES\\a\\:",
                         "1 C:\\FILES\\locked\\: [no permission]",
                         "1 C:\\FILES\\z\\:",
                     }));
  // A start that does not exist is also one visit at depth 0 with an error, so the visitor hears
  // of it.
  EXPECT_EQ(walk("C:\\MISSING\\"), (Lines{"0 C:\\MISSING\\: [not found]"}));
  EXPECT_EQ(walk("Q:\\FILES\\"), (Lines{"0 Q:\\FILES\\: [not found]"}));
}

TEST_F(WalkTest, TheVisitorCanLeaveASubtreeUnwalked) {
  mkdir("files/a/deeper");
  mkdir("files/b");
  Recorder r;
  // The path has the spelling on disk, a small "a", and ends in a separator; the comparison needs
  // both. The answer comes after the line is recorded, so "deeper" is listed as an entry but never
  // visited.
  r.enter = [](const WalkedDirectory& d) { return d.dosPath != "C:\\FILES\\a\\"; };
  walkTree(t.host().fs, "C:\\FILES\\", r);
  EXPECT_EQ(r.lines, (Lines{"0 C:\\FILES\\: a b", "1 C:\\FILES\\a\\: deeper", "1 C:\\FILES\\b\\:"}));
}

TEST_F(WalkTest, HostPathsFollowTheSpellingOnDisk) {
  mkdir("Files/Sub");
  Recorder r;
  walkTree(t.host().fs, "C:\\FILES\\", r);
  // Host paths must match the disk, where case counts. The DOS path keeps the caller's spelling
  // for the start, FILES, and takes the disk's spelling below it, Sub.
  EXPECT_EQ(r.hostPaths, (Lines{t.dir.path() + "/Files/", t.dir.path() + "/Files/Sub/"}));
  EXPECT_EQ(r.lines[1], "1 C:\\FILES\\Sub\\:");
}

TEST_F(WalkTest, ATreeOfTwentyLevels) {
  std::string path = "files";
  for (int i = 0; i < 20; ++i) path += "/L" + std::to_string(i);
  mkdir(path);
  t.dir.write(path + "/bottom.txt", "x");
  Lines lines = walk("C:\\FILES\\");
  // The start directory at depth 0 and L0 to L19 at depths 1 to 20 make 21 lines.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.back().substr(0, 3), "20 ");
  EXPECT_NE(lines.back().find("\\L19\\: bottom.txt"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace kq
