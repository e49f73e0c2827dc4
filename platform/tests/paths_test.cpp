/*
 * Checks how DOS names and upper-cased native names turn into host paths, both through
 * paths.resolve alone and through file system calls that open, find, stat or remove. The fixture
 * tests lay out files in a temporary directory that serves as drive C and compare results with
 * that directory's path plus the expected spelling. Components that exist are found whatever their
 * case, while missing ones keep the spelling asked for. Mappings come from the KQ_DRIVE_
 * variables, and diagnostics are read back from the console's lines.
 */
#include <filesystem>

#include "platform/tests/fs_fixture.h"

namespace kq {
namespace {

using PathsTest = BoardDir;

// Changes ASCII letters alone, whatever the locale, so other bytes of the temporary directory's
// name stay as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST_F(PathsTest, BoardPathsFindExistingFilesAndCreateNewOnesAsWritten) {
  dir.write("bbs/msgs/sec01", "section one");
  std::filesystem::create_directories(dir / "bbs/out");

  OpenResult sec = fs.open("C:\\BBS\\MSGS\\SEC01", exclusive());
  ASSERT_TRUE(sec) << describe(sec.error);
  EXPECT_EQ(readAll(*sec.file), "section one");

  OpenResult flow = fs.open("C:\\BBS\\OUT\\00640005.CLO",
                            mode(Access::ReadWrite, Share::DenyNone, Disposition::OpenOrCreate, true));
  ASSERT_TRUE(flow) << describe(flow.error);
  ASSERT_TRUE(flow.file->write("^C:\\OUT\\00000004.MO0\r\n"));
  ASSERT_TRUE(flow.file->close());
  // Opening the file again by name could not show its spelling on disk, as lookup ignores case, so
  // the directory is listed.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "bbs/out"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"00640005.CLO"});
  EXPECT_EQ(dir.read("bbs/out/00640005.CLO"), "^C:\\OUT\\00000004.MO0\r\n");
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(PathsTest, ResolvesEachComponentExactSpellingFirst) {
  // MSGS and msgs side by side need a host file system that tells case apart.
  dir.write("bbs/MSGS/a", "");
  dir.write("bbs/msgs/b", "");
  dir.write("bbs/Out/x.pkt", "");
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive's directory
  } cases[] = {
      {"C:\\bbs\\MSGS\\A", "/bbs/MSGS/a"},
      {"C:\\BBS\\msgs\\B", "/bbs/msgs/b"},
      {"C:\\BBS\\MSGS\\B", "/bbs/MSGS/B"},          // exact MSGS wins; no b in it
      {"C:\\Bbs\\Msgs\\A", "/bbs/MSGS/a"},          // no exact: first in byte order
      {"C:\\BBS\\OUT\\X.PKT", "/bbs/Out/x.pkt"},
      {"C:/bbs\\out/X.pkt", "/bbs/Out/x.pkt"},      // both separators
      {"C:\\BBS\\\\OUT\\X.PKT", "/bbs/Out/x.pkt"},  // doubled separator
      {"C:\\BBS\\NEW\\Deeper\\File.Txt", "/bbs/NEW/Deeper/File.Txt"},
      {"C:\\BBS\\OUT\\", "/bbs/Out/"},
      {"c:\\bbs", "/bbs"},
      {"C:\\", "/"},
      {"C:", ""},
      {"C:BBS\\OUT", "/bbs/Out"},
      // never above the drive's directory
      {"C:\\BBS\\..\\BBS\\OUT\\.\\X.PKT", "/bbs/Out/x.pkt"},
      {"C:\\..\\..\\ETC\\PASSWD", "/ETC/PASSWD"},
      {"C:\\BBS\\..\\..\\BBS", "/bbs"},
      {"C:..", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> host = paths.resolve(c.dos);
    ASSERT_TRUE(host) << c.dos;
    EXPECT_EQ(*host, dir.path() + c.host) << c.dos;
  }
}

TEST_F(PathsTest, MappingWithTrailingSlashGivesCleanPaths) {
  // The mapping's own slash must not be doubled when the rest of the path is joined to it.
  env.set("KQ_DRIVE_C", dir.path() + "/");
  dir.write("bbs/x", "");
  EXPECT_EQ(paths.resolve("C:\\BBS\\X"), dir.path() + "/bbs/x");
}

TEST_F(PathsTest, NativeAbsolutePathsResolvePerComponent) {
  // The temporary directory's path is upper-cased as well, so lookup has to recover the real
  // spelling from the root down.
  dir.write("srv/bbs/sec01", "s");
  // Options reach the programs upper-cased.
  std::string native = upper(dir.path()) + "/SRV/BBS/SEC01";
  EXPECT_EQ(paths.resolve(native), dir.path() + "/srv/bbs/sec01");
  EXPECT_EQ(paths.resolve(upper(dir.path()) + "\\SRV/BBS\\"), dir.path() + "/srv/bbs/");
  OpenResult f = fs.open(native, mode(Access::Read));
  ASSERT_TRUE(f) << describe(f.error);
  EXPECT_EQ(readAll(*f.file), "s");
}

TEST_F(PathsTest, RelativePathsStartAtTheCurrentDirectory) {
  dir.write("bbs/msgs/b", "relative");
  const std::string before = fs.currentDir();
  ASSERT_EQ(fs.changeDir("C:\\BBS"), FileError::None);
  EXPECT_EQ(paths.resolve("MSGS\\B"), "msgs/b");
  EXPECT_EQ(paths.resolve(".\\MSGS/B"), "./msgs/b");
  EXPECT_EQ(paths.resolve("..\\BBS\\MSGS"), "../bbs/msgs");
  OpenResult f = fs.open("msgs\\B", mode(Access::Read));
  ASSERT_TRUE(f) << describe(f.error);
  EXPECT_EQ(readAll(*f.file), "relative");
  // The expected path goes through canonical because the temporary directory may itself be reached
  // through a symbolic link.
  EXPECT_EQ(std::filesystem::path(fs.currentDir()), std::filesystem::canonical(dir / "bbs"));
  ASSERT_EQ(fs.changeDir(before), FileError::None);
}

TEST_F(PathsTest, UnmappedDriveFailsLikeAMissingFileWithOneLinePerDrive) {
  // An empty mapping counts as no mapping, as the calls on E: below show.
  env.set("KQ_DRIVE_E", "");
  EXPECT_FALSE(paths.resolve("D:\\BBS\\SEC01"));
  OpenResult f = fs.open("D:\\BBS\\SEC01", exclusive(Disposition::OpenOrCreate));
  EXPECT_FALSE(f);
  EXPECT_EQ(f.error, FileError::NotFound);
  EXPECT_EQ(fs.remove("d:\\x"), FileError::NotFound);
  // Three calls failed on this drive, one of them with a lower-case d:, yet they share one line.
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_NE(console.lines[0].find("KQ_DRIVE_D"), std::string::npos) << console.lines[0];

  EXPECT_TRUE(fs.find("E:\\IN\\*.*", attr::kAll).empty());
  EXPECT_FALSE(fs.stat("E:\\X"));
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_NE(console.lines[1].find("KQ_DRIVE_E"), std::string::npos) << console.lines[1];
  EXPECT_EQ(console.lines[0].find('\n'), std::string::npos);
}

// A drive letter with a colon, a leading slash or a backslash makes a word a path. A forward slash
// further in does not, so a/b stays an ordinary word.
TEST(PathWords, LooksLikePath) {
  struct Case {
    const char* word;
    bool path;
  } cases[] = {
      {"C:\\OUT\\*.PKT", true}, {"c:", true},      {"OUT\\X", true}, {"/SRV/OUT\\*.pkt", true},
      {"/", true},              {"ZIP", false},    {"-J", false},    {"a/b", false},
      {"", false},              {"1:2", false},    {"x.pkt", false}, {"\\", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PathResolver::looksLikePath(c.word), c.path) << c.word;
}

}  // namespace
}  // namespace kq
