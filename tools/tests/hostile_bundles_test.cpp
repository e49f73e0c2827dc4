// Bundles made to attack the unpack wrappers, each through the real
// wrapper of its kind: only plain packets may come out, into the current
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

struct Format {
  const char* name;
  const char* wrapper;
  const char* archiver;  // outside program the wrapper needs, or nullptr
  std::string (*make)(const std::vector<Member>&);
  bool links;  // the format can hold links and directories
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kFormats[] = {
    {"ZIP", "kqunzip", nullptr, zipBundle, true},
    {"ARC", "kqunarc", "arc", arcBundle, false},
    {"LZH", "kqunlzh", nullptr, lzhBundle, true},
};

std::map<std::string, std::string> inbound(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_symlink() || !e.is_regular_file() ? "(not a file)" : readFile(e.path());
  return files;
}

class HostileBundle : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (GetParam().archiver) KQ_REQUIRE_COMMAND(GetParam().archiver);
    runIn(dir.path(), "mkdir in OUT");
    // What the attacks aim at: the board's own outbound packet.
    writeFile(dir / "OUT/00640001.OUT", "our own outbound packet");
  }
  Ran unpack(const std::vector<Member>& members) {
    writeFile(dir / "00000004.MO0", GetParam().make(members));
    return runIn(dir / "in", shellQuote(std::string(KQ_WRAPPERS_DIR) + "/" + GetParam().wrapper) +
                                 " ../00000004.MO0");
  }
  Scratch dir;
};

TEST_P(HostileBundle, OnlyPlainPacketsComeOutAndNothingElseChanges) {
  const Member good{"00000001.PKT", "a good packet"};
  // ARC keeps 12 characters of a name: the names there are short forms.
  const bool arc = std::string(GetParam().name) == "ARC";
  const std::string absolute = arc ? "/KQABS.PKT" : dir / "OUT/ABSOLUTE.PKT";
  struct Case {
    const char* what;
    std::vector<Member> members;
    bool needsLinks;
    int status;
    std::vector<std::string> placed;  // contents, in any order and under any name
    int leftOut;                      // stderr lines naming a refused entry
  };
  const Case cases[] = {
      {"traversal with /",
       {{arc ? "../OUT/X.OUT" : "../OUT/00640001.OUT", "evil"}, {"../ESCAPE.PKT", "evil"}, good},
       false, 0, {"a good packet"}, 2},
      {"traversal with \\",
       {{arc ? "..\\OUT\\X.OUT" : "..\\OUT\\00640001.OUT", "evil"}, {"..\\ESC.PKT", "evil"},
        {"SUB\\00000002.PKT", "evil"}, good},
       false, 0, {"a good packet"}, 3},
      {"absolute names", {{absolute, "evil"}, {"\\KQABS.PKT", "evil"}, good}, false, 0,
       {"a good packet"}, 2},
      {"a link of a packet's name", {{"0000LINK.PKT", "../OUT/00640001.OUT", Member::Link}, good},
       true, 0, {"a good packet"}, 1},
      {"a link, then a file written through it",
       {{"LINKDIR", "../OUT", Member::Link},
        {"LINKDIR/00640001.OUT", "evil"},
        {"0000LINK.PKT", "../OUT/00640001.OUT", Member::Link},
        {"0000LINK.PKT", "written through the link"}},
       true, 0, {"written through the link"}, 3},
      {"a directory of a packet's name", {{"0000000D.PKT", "", Member::Directory}, good}, true, 0,
       {"a good packet"}, 1},
      {"nothing but names that are not packets",
       {{"A.PK$", "S 0 0 0 C:\\MSGS\\SEC02\n"}, {"A.PKT", ""}, {"00000001.TIC", "AREA X"},
        {"0000000\x1B.PKT", "escape"}, {"000000001.PKT", "nine"}, {"0000001.PKT", "seven"}},
       false, 7, {}, 6},
      {"one name twice", {good, {"00000001.PKT", "the same name again"}}, false, 0,
       {"a good packet", "the same name again"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsLinks && !GetParam().links) continue;
    runIn(dir / "in", "rm -rf ./* ./.[!.]*");
    const auto before = snapshot(dir.path(), "in");
    Ran r = unpack(c.members);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(count(r.output, " left out: "), c.leftOut) << r.output;
    auto after = snapshot(dir.path(), "in");
    after.erase("00000004.MO0");
    auto expected = before;
    expected.erase("00000004.MO0");
    EXPECT_EQ(after, expected) << "nothing outside the inbound directory changes";
    EXPECT_FALSE(fs::exists("/KQABS.PKT"));
    std::vector<std::string> got;
    for (const auto& [name, bytes] : inbound(dir / "in")) {
      EXPECT_TRUE(name.size() == 12 && (name.substr(8) == ".PKT" || name.substr(8) == ".pkt")) << name;
      got.push_back(bytes);
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.placed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  fs::remove("/KQABS.PKT");
}

// Five thousand packets in one bundle: all of them come out, under their
// own names.
TEST_P(HostileBundle, FiveThousandEntries) {
  std::vector<Member> members;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", i);
    members.push_back({name, "packet " + std::to_string(i)});
  }
  Ran r = unpack(members);
  ASSERT_EQ(r.status, 0) << r.output.substr(0, 2000);
  std::size_t placed = 0;
  for (const auto& e : fs::directory_iterator(dir / "in")) placed += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(placed, 5000u);
  EXPECT_EQ(readFile(dir / "in/00000000.PKT"), "packet 0");
  EXPECT_EQ(readFile(dir / "in/00001387.PKT"), "packet 4999");
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileBundle, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::tools::testing
