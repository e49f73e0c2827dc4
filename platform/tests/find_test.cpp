/*
 * Checks DOS-style file searching over a POSIX directory tree: how wildcard patterns match names,
 * which entries an attribute mask lets through, and what a found entry carries. The matcher and
 * the single-name check are called directly on strings. The other tests share a fixture that fills
 * IN afresh for each test and then searches it through drive C:. Results are compared as ordered
 * lists, or as maps keyed by name where attributes, sizes or contents matter.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/tests/fs_fixture.h"

namespace kq {
namespace {

TEST(DosWildcards, MatchNameAndExtensionApartIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      // mail bundles by day: *.MO* to *.SU*
      {"*.MO*", "x.mo0", true},
      {"*.MO*", "00000004.MO9", true},
      {"*.MO*", "X.TU1", false},
      {"*.MO*", "mo", false},
      {"*.MO*", "a.b.mo1", true},  // the extension follows the last dot
      {"*.MO*", "a.mo1.pkt", false},
      {"*.PKT", "1234abcd.pkt", true},
      {"*.PKT", "1234abcd.pkt.bak", false},
      {"*.PKT", "pkt", false},
      // every name
      {"*.*", "README", true},
      {"*.*", "x.tic", true},
      {"*.*", ".hidden", true},
      {"*.*", "a.b.c", true},
      {"*", "README", true},
      {"*", "x.tic", true},
      {"*.", "README", true},  // names without an extension
      {"*.", "x.tic", false},
      // exact names
      {"00640005.CLO", "00640005.clo", true},
      {"00640005.CLO", "00640005.cl", false},
      {"00640005.CLO", "100640005.CLO", false},
      {"SEC01", "sec01", true},
      {"SEC01", "sec01.tmp", false},
      // '?' is one character, or none at the end of its part
      {"SEC??", "SEC01", true},
      {"SEC??", "SEC1", true},
      {"SEC??", "SEC", true},
      {"SEC??", "SEC001", false},
      {"?.TIC", "a.tic", true},
      {"?.TIC", "ab.tic", false},
      {"A?C.*", "AC.X", false},  // '?' before other characters must take one
      {"A?C.*", "ABC.X", true},
      {"*.??", "a.b", true},
      {"*.??", "a", true},
      {"*.??", "a.bcd", false},
      {"FILE?.ZIP", "file1.zip", true},
      {"FILE?.ZIP", "file.zip", true},
      // '*' inside a part
      {"A*Z.*", "abcz.txt", true},
      {"A*Z.*", "abc.txt", false},
      {"*IN*.PKT", "MAIN.PKT", true},
      {"**", "", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(DosWildcards, PathologicalPatternsStayCheap) {
  // With no b in the name the first pattern must fail, and a matcher that backtracks over every
  // star would try a huge number of ways to share out the 200 letters first. No time is measured,
  // so such a matcher shows up only as a test that hardly ends.
  const std::string name(200, 'a');
  EXPECT_FALSE(dosWildcardMatch("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(dosWildcardMatch("*a*a*a*a*a*a*a*a*a*a*a*a*", name));
}

// Fills IN with one entry of each kind that a search treats differently: plain, read-only and
// hidden files, plain and hidden directories, a file with another extension, and a pipe. Expected
// lists in several tests name these entries in full, so an entry added here changes those results
// too.
class FindTest : public BoardDir {
 protected:
  FindTest() {
    dir.write("IN/00000004.MO0", "bundle");
    // Written before its mode drops to 0444, since an ordinary user could not open it for writing
    // afterwards.
    dir.write("IN/readonly.mo1", "ro");
    ::chmod((dir / "IN/readonly.mo1").c_str(), 0444);
    dir.write("IN/.hidden.mo2", "h");
    std::filesystem::create_directories(dir / "IN/SUB.MO3");
    std::filesystem::create_directories(dir / "IN/.hiddendir.mo4");
    dir.write("IN/x.tu1", "tuesday");
    ::mkfifo((dir / "IN/pipe.mo5").c_str(), 0644);
  }
  // Keeps the order in which find returned the entries, so comparing against a list checks the
  // sorting as well as the selection.
  std::vector<std::string> names(std::string_view pattern, uint8_t attributes) {
    std::vector<std::string> out;
    for (const DirEntry& e : fs.find(pattern, attributes)) out.push_back(e.name);
    return out;
  }
  using Names = std::vector<std::string>;
};

// Plain files are found under every mask here, read-only ones included; the read-only, archive,
// system and volume bits neither add nor remove anything. The hidden and directory bits each widen
// the result, and ".hiddendir.mo4" needs both. The pipe matches the pattern but stays out even
// under kAll.
TEST_F(FindTest, AttributeMaskSelectsHiddenAndDirectoryEntries) {
  struct Case {
    uint8_t mask;
    Names found;
  } cases[] = {
      {0, {"00000004.MO0", "readonly.mo1"}},
      {attr::kReadOnly | attr::kArchive, {"00000004.MO0", "readonly.mo1"}},
      {attr::kSystem | attr::kVolume, {"00000004.MO0", "readonly.mo1"}},
      {attr::kHidden, {".hidden.mo2", "00000004.MO0", "readonly.mo1"}},
      {attr::kDirectory, {"00000004.MO0", "SUB.MO3", "readonly.mo1"}},
      {attr::kHidden | attr::kDirectory,
       {".hidden.mo2", ".hiddendir.mo4", "00000004.MO0", "SUB.MO3", "readonly.mo1"}},
      {attr::kAll, {".hidden.mo2", ".hiddendir.mo4", "00000004.MO0", "SUB.MO3", "readonly.mo1"}},
  };
  // The mask is printed as an int because a uint8_t would come out as a character.
  for (const Case& c : cases)
    EXPECT_EQ(names("C:\\IN\\*.MO*", c.mask), c.found) << "mask " << int(c.mask);
}

TEST_F(FindTest, EntriesCarryTheirAttributesSizeAndStamp) {
  // Packed DOS fields: hour 14, minute 3 and 3 units of two seconds make 14:03:06, and the date
  // holds year 11 counted from 1980, month 5, day 21. A whole number of two-second units lets the
  // stamp come back unchanged.
  const DosStamp when{static_cast<uint16_t>(14 << 11 | 3 << 5 | 3),
                      static_cast<uint16_t>(11 << 9 | 5 << 5 | 21)};
  // Must come before the searches below, which expect to read this stamp back. The upper-case path
  // reaches "x.tu1" because lookup ignores case.
  ASSERT_TRUE(fs.setStamp("C:\\IN\\X.TU1", when));
  std::vector<DirEntry> all = fs.find("C:\\in\\*.*", attr::kAll);
  std::map<std::string, uint8_t> attributes;
  for (const DirEntry& e : all) attributes[e.name] = e.attributes;
  const std::map<std::string, uint8_t> expected = {
      {".hidden.mo2", attr::kHidden | attr::kArchive},
      {".hiddendir.mo4", attr::kHidden | attr::kDirectory},
      {"00000004.MO0", attr::kArchive},
      {"SUB.MO3", attr::kDirectory},
      {"readonly.mo1", attr::kReadOnly | attr::kArchive},
      {"x.tu1", attr::kArchive},
  };
  EXPECT_EQ(attributes, expected);  // never ".", "..", nor the pipe

  std::vector<DirEntry> tu = fs.find("C:\\IN\\*.TU?", 0);
  ASSERT_EQ(tu.size(), 1u);
  EXPECT_EQ(tu[0].name, "x.tu1");
  // The seven bytes of "tuesday".
  EXPECT_EQ(tu[0].size, 7u);
  EXPECT_EQ(tu[0].stamp.time, when.time);
  EXPECT_EQ(tu[0].stamp.date, when.date);

  auto info = fs.stat("C:\\IN\\READONLY.MO1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attributes, attr::kReadOnly | attr::kArchive);
  EXPECT_EQ(info->size, 2u);
  // A stat names its file outright and takes no mask, so a hidden file is reported without asking
  // for the hidden bit.
  info = fs.stat("C:\\IN\\.HIDDEN.MO2");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attributes, attr::kHidden | attr::kArchive);
}

TEST_F(FindTest, PatternsWithoutWildcardsAndOtherDirectories) {
  // The result carries the name as stored on disk, not as spelled in the pattern.
  EXPECT_EQ(names("C:\\IN\\00000004.mo0", 0), Names{"00000004.MO0"});
  EXPECT_EQ(names("C:/in/X.TU1", 0), Names{"x.tu1"});
  EXPECT_EQ(names("C:\\IN\\NONE.PKT", attr::kAll), Names{});
  EXPECT_EQ(names("C:\\NONE\\*.*", attr::kAll), Names{});
  // Nothing follows the last backslash, and an empty pattern matches only an empty name, so
  // nothing is found.
  EXPECT_EQ(names("C:\\IN\\", attr::kAll), Names{});
  // Without a backslash after the colon the search starts in the drive's current directory, which
  // is still the root here, so this and the next line agree.
  EXPECT_EQ(names("C:*.*", attr::kDirectory), Names{"IN"});
  EXPECT_EQ(names("C:\\*.*", attr::kDirectory), Names{"IN"});
  // An absolute host path works as well as a drive path.
  EXPECT_EQ(names(dir.path() + "/IN/*.TU1", 0), Names{"x.tu1"});

  // Relative patterns are resolved against the current directory, so the next searches mean IN
  // only once changeDir has succeeded. The saved value must also be accepted by changeDir as it
  // stands.
  const std::string before = fs.currentDir();
  ASSERT_EQ(fs.changeDir("C:\\IN"), FileError::None);
  EXPECT_EQ(names("*.TU1", 0), Names{"x.tu1"});
  EXPECT_EQ(names("..\\in\\*.tu1", 0), Names{"x.tu1"});
  ASSERT_EQ(fs.changeDir(before), FileError::None);
}

// Bytes are compared, not numbers or letters without case: "10.pkt" precedes "9.pkt" because '1'
// is below '9', and '_' falls between the upper-case and lower-case letters. Names that differ
// only in case, such as "B.PKT" and "b.pkt", stay separate entries.
TEST_F(FindTest, ResultsComeInByteOrderOfTheirNames) {
  for (const char* n : {"b.pkt", "B.PKT", "a.pkt", "_.pkt", "A.PKT", "10.pkt", "9.pkt"})
    dir.write(std::string("OUT/") + n, "");
  EXPECT_EQ(names("C:\\OUT\\*.PKT", 0),
            (Names{"10.pkt", "9.pkt", "A.PKT", "B.PKT", "_.pkt", "a.pkt", "b.pkt"}));
}

TEST_F(FindTest, SymbolicLinksAreFoundAsWhatTheyPointToAndMarked) {
  dir.write("LINKS/real.txt", "12345");
  std::filesystem::create_directories(dir / "LINKS/realdir");
  std::filesystem::create_symlink("real.txt", dir / "LINKS/tofile.txt");
  std::filesystem::create_symlink("realdir", dir / "LINKS/todir");
  std::filesystem::create_symlink("..", dir / "LINKS/up");
  std::filesystem::create_symlink("nothing", dir / "LINKS/dangling");
  std::filesystem::create_symlink("self", dir / "LINKS/self");
  struct Seen {
    uint8_t attributes;
    uint32_t size;
    bool link;
    // Lets the two maps be compared whole with EXPECT_EQ.
    bool operator==(const Seen&) const = default;
  };
  std::map<std::string, Seen> seen;
  // Directory sizes are set to 0 before comparing, because they depend on the host file system.
  for (const DirEntry& e : fs.find("C:\\LINKS\\*.*", attr::kAll))
    seen[e.name] = {e.attributes, (e.attributes & attr::kDirectory) ? 0u : e.size, e.link};
  const std::map<std::string, Seen> expected = {
      {"real.txt", {attr::kArchive, 5, false}},
      {"realdir", {attr::kDirectory, 0, false}},
      {"tofile.txt", {attr::kArchive, 5, true}},
      {"todir", {attr::kDirectory, 0, true}},
      {"up", {attr::kDirectory, 0, true}},
  };  // a link to nothing, or round to itself, names no file
  EXPECT_EQ(seen, expected);
  // A search that asks for everything (the device bit) gets those too, as
  // links that are no file, so that they are named rather than missed.
  seen.clear();
  // The device bit has to be added by hand because kAll does not include it.
  for (const DirEntry& e : fs.find("C:\\LINKS\\*.*", attr::kAll | attr::kDevice))
    seen[e.name] = {e.attributes, (e.attributes & attr::kDirectory) ? 0u : e.size, e.link};
  auto everything = expected;
  everything["dangling"] = {attr::kDevice, 0, true};
  everything["self"] = {attr::kDevice, 0, true};
  EXPECT_EQ(seen, everything);
}

// A pipe, socket or device is never taken for a file: it is found only by
// a search that asks for the device bit, and carries it.
TEST_F(FindTest, PipesAreFoundOnlyWhenTheDeviceBitIsAsked) {
  EXPECT_EQ(names("C:\\IN\\*.MO5", attr::kAll), Names{});
  // The device bit alone is enough, and the entry then carries that bit and no archive bit.
  std::vector<DirEntry> found = fs.find("C:\\IN\\*.MO5", attr::kDevice);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "pipe.mo5");
  EXPECT_EQ(found[0].attributes, attr::kDevice);
}

// A name from a listing is one name: whatever it holds, the entry's path
// reaches that entry, in the directory searched, and nothing else.
TEST_F(FindTest, EveryEntryIsReachedByItsPathAsOneName) {
  // These two files are where some of the planted names below would lead if their backslashes were
  // read as separators. Their contents are checked again at the end.
  dir.write("OUT/00640001.OUT", "the board's own outbound packet");
  dir.write("IN/SUB/00640001.OUT", "a file below the inbound directory");
  // On the host a backslash or colon is an ordinary character in a file name, so each of these is
  // a single file directly in IN.
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"..\\OUT\\00640001.OUT", "planted with backslashes"},
      {"SUB\\00640001.OUT", "planted with a backslash"},
      {"C:..\\OUT\\X.OUT", "planted with a drive"},
      {"\\OUT\\Y.OUT", "planted with a leading backslash"},
      {"00000001.OUT", "an ordinary name"},
  };
  for (const auto& [name, bytes] : planted) dir.write("IN/" + name, bytes);
  std::map<std::string, std::string> reached;
  for (const DirEntry& e : fs.find("C:\\IN\\*.OUT", attr::kAll)) {
    auto r = fs.open(e.path, mode(Access::Read));
    ASSERT_TRUE(r) << e.path;
    reached[e.name] = readAll(*r.file);
    if (e.name == "00000001.OUT") {
      EXPECT_EQ(e.path, "C:\\IN\\00000001.OUT");
    }
  }
  // Each name must have yielded its own bytes; a path that led to a decoy would show the decoy's
  // text here.
  EXPECT_EQ(reached, (std::map<std::string, std::string>(planted.begin(), planted.end())));
  // The list is complete before the loop starts, so renaming and removing files does not disturb
  // it. Adding ".DONE" to a path must still give one name in the same directory.
  for (const DirEntry& e : fs.find("C:\\IN\\*.OUT", attr::kAll)) {
    ASSERT_EQ(fs.rename(e.path, e.path + ".DONE"), FileError::None) << e.path;
    ASSERT_EQ(fs.remove(e.path + ".DONE"), FileError::None) << e.path;
  }
  EXPECT_EQ(dir.read("OUT/00640001.OUT"), "the board's own outbound packet");
  EXPECT_EQ(dir.read("IN/SUB/00640001.OUT"), "a file below the inbound directory");
  EXPECT_EQ(names("C:\\IN\\*.*", attr::kAll), (Names{".hidden.mo2", ".hiddendir.mo4", "00000004.MO0",
                                                       "SUB", "SUB.MO3", "readonly.mo1", "x.tu1"}));
}

// "..." is an ordinary name, while "." and ".." are refused because they stand for directories.
// Either slash or a drive colon also disqualifies a name.
TEST(SingleComponent, OnlyOneDosNameIsOneComponent) {
  for (const char* name : {"00000001.PKT", "a b.pkt", "...", ".hidden", "x.y.z"})
    EXPECT_TRUE(isSingleComponent(name)) << name;
  for (const char* name : {"", ".", "..", "..\\OUT", "a/b", "C:X.TIC", "\\X"})
    EXPECT_FALSE(isSingleComponent(name)) << name;
}

// An empty list alone cannot tell these cases apart, so search returns an error beside its
// entries: None when the directory was read and nothing matched, NotFound when there was no such
// directory or drive.
TEST_F(FindTest, SearchTellsADirectoryThatCannotBeSearchedFromOneWithoutMatches) {
  std::filesystem::create_directories(dir / "EMPTY");
  struct Case {
    std::string pattern;
    FileError error;
  } cases[] = {
      {"C:\\EMPTY\\*.*", FileError::None},
      {"C:\\IN\\NOMATCH.*", FileError::None},
      {"C:\\MISSING\\*.*", FileError::NotFound},
      {"C:\\IN\\X.TU1\\*.*", FileError::NotFound},  // a file is no directory
      {"Q:\\*.*", FileError::NotFound},              // drive not mapped
  };
  for (const Case& c : cases) {
    SearchResult r = fs.search(c.pattern, attr::kAll);
    EXPECT_EQ(r.error, c.error) << c.pattern;
    EXPECT_TRUE(r.entries.empty()) << c.pattern;
  }
  SearchResult in = fs.search("C:\\IN\\*.*", attr::kAll);
  EXPECT_EQ(in.error, FileError::None);
  // The fixture's entries in IN without the pipe, which kAll leaves out.
  EXPECT_EQ(in.entries.size(), 6u);

  if (::geteuid() == 0) return;  // root lists every directory
  std::filesystem::create_directories(dir / "LOCKED");
  ::chmod((dir / "LOCKED").c_str(), 0);
  // The directory exists but cannot be read, which must not be reported as NotFound.
  EXPECT_EQ(fs.search("C:\\LOCKED\\*.*", attr::kAll).error, FileError::NoPermission);
  ::chmod((dir / "LOCKED").c_str(), 0755);
}

}  // namespace
}  // namespace kq
