// Bundles made to attack the unpack wrappers, each through the real
// wrapper of its kind: only plain packets may come out, into the current
// directory, and nothing outside it may change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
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

// A ZIP entry of raw deflate data: with `sizes`, the sizes in both
// headers, in a Zip64 extra field; without, the sizes after the data, as a
// writer that cannot seek puts them.
std::string deflatedEntry(const std::string& name, const std::string& deflated, uint32_t crc,
                          std::optional<uint64_t> declared, uint32_t offset, std::string& central) {
  using namespace crafted;
  auto zip64 = [&](std::string& s) {
    put16(s, 1);
    put16(s, 16);
    put32(s, static_cast<uint32_t>(*declared));
    put32(s, static_cast<uint32_t>(*declared >> 32));
    put32(s, static_cast<uint32_t>(deflated.size()));
    put32(s, 0);
  };
  auto common = [&](std::string& s, bool local) {
    put16(s, 45);
    put16(s, declared ? 0 : 8);  // 8: the sizes follow the data
    put16(s, 8);                 // deflated
    put32(s, kDosTime);
    put32(s, local && !declared ? 0 : crc);
    const uint32_t packed = static_cast<uint32_t>(deflated.size());
    put32(s, declared ? 0xFFFFFFFF : local ? 0 : packed);
    put32(s, declared ? 0xFFFFFFFF : local ? 0 : 8 << 20);
    put16(s, static_cast<uint32_t>(name.size()));
    put16(s, declared ? 20 : 0);
  };
  std::string out;
  put32(out, 0x04034B50);
  common(out, true);
  out += name;
  if (declared) zip64(out);
  out += deflated;
  if (!declared) {
    put32(out, 0x08074B50);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(deflated.size()));
    put32(out, 8 << 20);
  }
  put32(central, 0x02014B50);
  put16(central, 3 << 8 | 45);
  common(central, false);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0100644u << 16);
  put32(central, offset);
  central += name;
  if (declared) zip64(central);
  return out;
}

std::string withCentral(std::string entries, const std::string& central, int count) {
  using namespace crafted;
  const uint32_t at = static_cast<uint32_t>(entries.size());
  entries += central;
  put32(entries, 0x06054B50);
  put16(entries, 0);
  put16(entries, 0);
  put16(entries, static_cast<uint32_t>(count));
  put16(entries, static_cast<uint32_t>(count));
  put32(entries, static_cast<uint32_t>(central.size()));
  put32(entries, at);
  put16(entries, 0);
  return entries;
}

// A bundle may ask for more room than there is: by its declared sizes,
// however large or many, or by entries that declare none and inflate to
// more than the file system holds. It is refused before anything is
// written, and nothing is left behind.
TEST(BundleRoom, ABundleThatNeedsMoreRoomThanThereIsIsRefusedBeforeAnythingIsWritten) {
  KQ_REQUIRE_COMMAND("unshare");
  Scratch dir;
  // Four entries that claim 2^62 bytes each, whose sum wraps round to 0.
  {
    std::string entries, central;
    for (int i = 0; i < 4; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X.PKT", i);
      entries += deflatedEntry(name, std::string("\x03\x00", 2), 0, uint64_t{1} << 62,
                               static_cast<uint32_t>(entries.size()), central);
    }
    writeFile(dir / "claims.zip", withCentral(entries, central, 4));
  }
  // 8 MiB of zeros in 8 KiB, sizes after the data, and bytes after the end
  // of the central directory, so that it is read as a stream: no size is
  // declared before the data.
  {
    Ran zeros = runIn(dir.path(), "head -c 8388608 /dev/zero | gzip -9 -n > zeros.gz");
    ASSERT_EQ(zeros.status, 0) << zeros.output;
    const std::string gz = readFile(dir / "zeros.gz");
    const std::string deflated = gz.substr(10, gz.size() - 18);
    const uint32_t crc = crafted::crc32(std::string(8 << 20, '\0'));
    std::string central;
    const std::string entry = deflatedEntry("00000001.PKT", deflated, crc, std::nullopt, 0, central);
    writeFile(dir / "inflates.zip", withCentral(entry, central, 1) + std::string(70000, '\xFF'));
  }
  runIn(dir.path(), "mkdir in");
  const std::string unzip = shellQuote(std::string(KQ_WRAPPERS_DIR) + "/kqunzip");
  for (const char* bundle : {"claims.zip", "inflates.zip"}) {
    SCOPED_TRACE(bundle);
    // In a file system of 4 MiB of its own. Root (as CI runs) needs no user
    // namespace for it, and a chroot allows none.
    const std::string unshare = geteuid() == 0 ? "unshare -m" : "unshare -rm";
    Ran r = runIn(dir.path(), unshare + " sh -c 'mount -t tmpfs -o size=4m none in || exit 99; cd in && " +
                                  unzip + " ../" + bundle + "; echo status $?; ls -A'");
    if (r.output.find("status") == std::string::npos) {
      if (onCi()) FAIL() << "no tmpfs of our own (CI): " << r.output;
      GTEST_SKIP() << "no tmpfs of our own: " << r.output;
    }
    EXPECT_EQ(count(r.output, "not enough room"), 1) << r.output;
    EXPECT_NE(r.output.find("status 6\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.find("status 6\n") + 9), "") << "nothing left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileBundle, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kq::tools::testing
