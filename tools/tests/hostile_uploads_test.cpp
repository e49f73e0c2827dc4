// Uploaded archives made to attack the unpacker, each through "kqextract
// FILES" of its kind: every regular file comes out into the current
// directory, and nothing outside it may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tests/crafted_bundles.h"
#include "tools/tests/tool_run.h"
#include "tools/tests/tree_snapshot.h"

namespace kq::tools::testing {
namespace {

namespace fs = std::filesystem;

// One row of the table the suite runs over. make turns the same list of members into the bytes of
// its own archive format, and links decides which cases the row can run.
struct Format {
  const char* name;
  const char* command;  // after the path of kqextract
  const char* archiver;  // outside program the wrapper needs, or nullptr
  std::string (*make)(const std::vector<Member>&);
  bool links;  // the format can hold links and directories
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kFormats[] = {
    {"ZIP", "FILES ZIP", nullptr, zipBundle, true},
    {"ARC", "FILES ARC", "arc", arcBundle, false},
    {"LZH", "FILES lzh", nullptr, lzhBundle, true},
};

class HostileUpload : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (GetParam().archiver) KQ_REQUIRE_COMMAND(GetParam().archiver);
    // The unpacker runs in kqfilcvt.tmp, so "../OTHER.ZIP" reaches the other upload and
    // "../../BBS" the board's files.
    runIn(dir.path(), "mkdir -p UP/kqfilcvt.tmp BBS");
    // What the attacks aim at: another upload and the board's files.
    writeFile(dir / "UP/OTHER.ZIP", "another caller's upload");
    writeFile(dir / "BBS/UPLOADS.DSC", "the upload records");
  }
  Ran unpack(const std::vector<Member>& members) {
    // The file name is the same for each format; only the command says what is inside.
    writeFile(dir / "UP/GAME.ARC", GetParam().make(members));
    return runIn(dir / "UP/kqfilcvt.tmp",
                 shellQuote(std::string(KQ_WRAPPERS_DIR) + "/kqextract") + " " + GetParam().command +
                     " ../GAME.ARC");
  }
  Scratch dir;
};

TEST_P(HostileUpload, EveryRegularFileComesOutAndNothingOutsideChanges) {
  const Member good{"README.TXT", "read me"};
  // ARC keeps 12 characters of a name: the names there are short forms.
  const bool arc = std::string(GetParam().name) == "ARC";
  // The real path of the bait would not fit in an ARC name, so ARC aims at the root directory
  // instead, which line by line snapshots of the scratch tree cannot see.
  const std::string absolute = arc ? "/KQABS.TXT" : dir / "BBS/UPLOADS.DSC";
  struct Case {
    const char* what;
    std::vector<Member> members;
    bool needsLinks;
    int status;
    // A key such as "*.TXT" stands for a file whose new name cannot be known beforehand.
    std::map<std::string, std::string> placed;  // name in upper case -> contents
    int leftOut;                                // stderr lines naming a refused entry
  };
  // Refused entries alone leave the status at 0 as long as something comes out; 7 is expected when
  // nothing does. In the case of writing through links, both links are refused (2 lines), so
  // LINK.TXT is still free for the regular file of that name.
  const Case cases[] = {
      {"traversal with /", {{arc ? "../OTHER.ZIP" : "../../BBS/UPLOADS.DSC", "evil"}, {"../X.TXT", "evil"}, good},
       false, 0, {{"README.TXT", "read me"}}, 2},
      {"traversal with \\", {{"..\\OTHER.ZIP", "evil"}, {"A\\..\\..\\X", "evil"}, good}, false, 0,
       {{"README.TXT", "read me"}}, 2},
      {"absolute names", {{absolute, "evil"}, {"\\KQABS.TXT", "evil"}, {"C:KQABS.TXT", "evil"}, good}, false, 0,
       {{"README.TXT", "read me"}}, 3},
      {"files in directories come out flat, a name taken twice under a new one",
       {good, {"D\\MANUAL.TXT", "manual"}, {"S/README.TXT", "the other readme"}}, false, 0,
       {{"MANUAL.TXT", "manual"}, {"README.TXT", "read me"}, {"*.TXT", "the other readme"}}, 0},
      {"dots inside a name are only dots", {{"A..B.TXT", "two dots"}, {"...", "three"}}, false, 0,
       {{"A..B.TXT", "two dots"}, {"...", "three"}}, 0},
      {"a link to another upload", {{"SHADOW.TXT", "../OTHER.ZIP", Member::Link}, good}, true, 0,
       {{"README.TXT", "read me"}}, 1},
      {"a link, then a file written through it",
       {{"LINKDIR", "../../BBS", Member::Link},
        {"LINKDIR/UPLOADS.DSC", "evil"},
        {"LINK.TXT", "../OTHER.ZIP", Member::Link},
        {"LINK.TXT", "written through the link"}},
       true, 0, {{"UPLOADS.DSC", "evil"}, {"LINK.TXT", "written through the link"}}, 2},
      {"directories", {{"DOCS/", "", Member::Directory}, {"DOCS/A.TXT", "a"}}, true, 0, {{"A.TXT", "a"}}, 1},
      {"nothing but links", {{"A.TXT", "../OTHER.ZIP", Member::Link}}, true, 7, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsLinks && !GetParam().links) continue;
    // The cases share one directory. The second pattern takes names with one leading dot, the
    // third names such as "...", and neither matches "." or "..".
    runIn(dir / "UP/kqfilcvt.tmp", "rm -rf ./* ./.[!.]* ./..?*");
    const auto before = snapshot(dir.path(), "UP/kqfilcvt.tmp");
    Ran r = unpack(c.members);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(count(r.output, " left out: "), c.leftOut) << r.output;
    auto after = snapshot(dir.path(), "UP/kqfilcvt.tmp");
    // The count of 1 also shows that unpacking left the archive in place.
    EXPECT_EQ(after.erase("UP/GAME.ARC"), 1u);
    auto expected = before;
    // From the second case on, the earlier case's archive is in the first snapshot too.
    expected.erase("UP/GAME.ARC");
    EXPECT_EQ(after, expected) << "nothing outside the temporary directory changes";
    EXPECT_FALSE(fs::exists("/KQABS.TXT"));
    std::map<std::string, std::string> got;
    for (const auto& e : fs::directory_iterator(dir / "UP/kqfilcvt.tmp")) {
      // is_regular_file follows links, so a link to a file needs the second test.
      ASSERT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
      std::string name = e.path().filename().string();
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // A name that was taken comes out under eight hex digits.
      if (!c.placed.count(name) && name.size() == 12) name = "*" + name.substr(8);
      // For example, 1A2B3C4D.TXT has 12 characters; substr(8) keeps ".TXT" and the key becomes
      // "*.TXT".
      got[name] = readFile(e.path().string());
    }
    EXPECT_EQ(got, c.placed);
  }
  // A file that escaped here would otherwise fail the next format as well.
  fs::remove("/KQABS.TXT");
}

// The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Formats, HostileUpload, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::tools::testing
