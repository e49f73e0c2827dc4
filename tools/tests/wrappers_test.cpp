// The archiver wrappers, run for real over bundles made by the Debian
// archivers themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tools/tests/arc_members.h"
#include "tools/tests/crafted_bundles.h"
#include "tools/tests/tool_run.h"

namespace kq::tools::testing {
namespace {

const std::string kWrappers = KQ_WRAPPERS_DIR;

std::string wrapper(const std::string& name) { return shellQuote(kWrappers + "/" + name); }

// Regular files of a directory (hidden ones included), name -> contents.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  Ran r = runIn(dir, "for f in * .[!.]*; do [ -e \"$f\" ] && printf '%s\\n' \"$f\"; done");
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t nl = r.output.find('\n', start);
    std::string name = r.output.substr(start, nl - start);
    start = nl + 1;
    files[name] = readFile(dir + "/" + name);
  }
  return files;
}

std::vector<std::string> contents(const std::map<std::string, std::string>& files) {
  std::vector<std::string> c;
  for (const auto& [name, bytes] : files) c.push_back(bytes);
  std::sort(c.begin(), c.end());
  return c;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Archiver {
  const char* type;       // as the wrappers name it
  const char* tool;       // the Debian program that makes the bundle
  const char* make;       // shell command making BUNDLE from the files that follow
  const char* unpacker;   // our wrapper
  const char* extractor;  // what the wrapper needs to unpack
};

void PrintTo(const Archiver& a, std::ostream* os) { *os << a.type; }

const Archiver kArchivers[] = {
    {"ZIP", "zip", "zip -q", "kqunzip", "unzip"},
    {"ARC", "arc", "arc a", "kqunarc", "nomarch"},
    {"LZH", "lha", "lha a", "kqunlzh", "lhasa"},
};

class RealArchiver : public ::testing::TestWithParam<Archiver> {
 protected:
  void SetUp() override {
    KQ_REQUIRE_COMMAND(GetParam().tool);
    KQ_REQUIRE_COMMAND(GetParam().extractor);
    runIn(dir.path(), "mkdir src in");
  }
  // Makes bundle `name` in the scratch directory from the given packets.
  void makeBundle(const std::string& name, const std::map<std::string, std::string>& packets) {
    runIn(dir.path(), "rm -rf src && mkdir src");
    std::string list;
    for (const auto& [file, bytes] : packets) {
      writeFile(dir / ("src/" + file), bytes);
      list += " " + shellQuote(file);
    }
    // arc keeps bundle names to 8.3: make it under a plain name, then rename.
    Ran r = runIn(dir / "src", std::string(GetParam().make) + " ../MAKING.TMP" + list +
                                   " >/dev/null && mv ../MAKING.TMP " + shellQuote(dir / name));
    ASSERT_EQ(r.status, 0) << r.output;
  }
  Ran unpack(const std::string& command, const std::string& bundle) {
    return runIn(dir / "in", command + " " + shellQuote(dir / bundle));
  }
  Scratch dir;
};

TEST_P(RealArchiver, UnpacksEveryPacketFlatIntoTheCurrentDirectory) {
  const std::map<std::string, std::string> packets = {
      {"0A0B0C0D.PKT", std::string("packet one\0\x02\x00 binary", 20)},
      {"1234ABCD.PKT", std::string(70000, 'x') + "end"}};
  makeBundle("00000004.MO0", packets);
  for (const std::string& how :
       {wrapper(GetParam().unpacker), wrapper("kqunpack") + " AUTO",
        wrapper("kqunpack") + " " + std::string(GetParam().type)}) {
    SCOPED_TRACE(how);
    runIn(dir / "in", "rm -rf ./* ./.[!.]*");
    Ran r = unpack(how, "00000004.MO0");
    ASSERT_EQ(r.status, 0) << r.output;
    auto got = filesIn(dir / "in");
    ASSERT_EQ(got.size(), 2u) << "no working directory may be left behind";
    for (const auto& [name, bytes] : got) {
      // lhasa hands MS-DOS names back in lower case; the mail processor
      // finds them case-insensitively.
      ASSERT_TRUE(packets.count(upper(name))) << name;
      EXPECT_EQ(bytes, packets.at(upper(name))) << name;
    }
  }
}

TEST_P(RealArchiver, TwoBundlesWithPacketsOfTheSameNameLoseNothing) {
  makeBundle("00000004.MO0", {{"0A0B0C0D.PKT", "first of monday"}, {"0A0B0C0E.PKT", "second"}});
  ASSERT_EQ(unpack(wrapper(GetParam().unpacker), "00000004.MO0").status, 0);
  makeBundle("00000004.MO1", {{"0A0B0C0D.PKT", "first of the later bundle"},
                              {"0A0B0C0E.PKT", "second of the later bundle"}});
  Ran r = unpack(wrapper(GetParam().unpacker), "00000004.MO1");
  ASSERT_EQ(r.status, 0) << r.output;
  // A third time the same bundle: still nothing replaced.
  ASSERT_EQ(unpack(wrapper(GetParam().unpacker), "00000004.MO1").status, 0);
  auto got = filesIn(dir / "in");
  EXPECT_EQ(contents(got),
            (std::vector<std::string>{"first of monday", "first of the later bundle",
                                      "first of the later bundle", "second",
                                      "second of the later bundle",
                                      "second of the later bundle"}));
  for (const auto& [name, bytes] : got) {
    EXPECT_EQ(upper(name).substr(name.size() - 4), ".PKT") << name << " keeps its extension";
    EXPECT_EQ(name.size(), 12u) << name << " is an 8.3 name";
  }
}

TEST_P(RealArchiver, AFileOfTheSameNameInAnyCaseIsNeverReplaced) {
  writeFile(dir / "in/0a0b0c0d.pkt", "already here, lower case");
  writeFile(dir / "in/0A0B0C0D.PKT", "already here");
  makeBundle("00000004.TU0", {{"0A0B0C0D.PKT", "new"}});
  ASSERT_EQ(unpack(wrapper(GetParam().unpacker), "00000004.TU0").status, 0);
  auto got = filesIn(dir / "in");
  EXPECT_EQ(got["0a0b0c0d.pkt"], "already here, lower case");
  EXPECT_EQ(got["0A0B0C0D.PKT"], "already here");
  EXPECT_EQ(contents(got),
            (std::vector<std::string>{"already here", "already here, lower case", "new"}));
}

TEST_P(RealArchiver, GarbageOrAMissingBundleFailsAndLeavesNothing) {
  writeFile(dir / "JUNK.MO0", std::string(GetParam().type) + " is not what this file holds");
  for (const char* bundle : {"JUNK.MO0", "MISSING.MO0"}) {
    SCOPED_TRACE(bundle);
    Ran r = unpack(wrapper(GetParam().unpacker), bundle);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(filesIn(dir / "in").empty());
  }
}

TEST_P(RealArchiver, ABundleNameWithShellCharactersIsOnlyAName) {
  const std::string name = "we;ird $(touch CANARY) `touch CANARY` 'q\".MO0";
  makeBundle(name, {{"0A0B0C0D.PKT", "odd bundle name"}});
  Ran r = unpack(wrapper(GetParam().unpacker), name);
  ASSERT_EQ(r.status, 0) << r.output;
  auto got = filesIn(dir / "in");
  EXPECT_EQ(contents(got), std::vector<std::string>{"odd bundle name"});
  EXPECT_FALSE(filesIn(dir.path()).count("CANARY"));
}

// ARC as DOS systems made it: arc stores, packs, crunches and squeezes what
// it is given, and every entry comes out whole, as a packet of a bundle and
// as a file of an upload. One damaged byte fails the entry's CRC, and then
// nothing of the archive comes out.
TEST(ArcStowage, EveryMethodComesOutWholeAndADamagedEntryKeepsTheArchiveBack) {
  KQ_REQUIRE_COMMAND("arc");
  KQ_REQUIRE_COMMAND("nomarch");
  const std::vector<std::string> contents = arcStowageContents();
  struct Mode {
    const char* wrapper;
    bool packetNames;
  };
  for (const Mode& mode : {Mode{"kqunarc", true}, Mode{"kqexarc", false}}) {
    SCOPED_TRACE(mode.wrapper);
    Scratch dir;
    runIn(dir.path(), "mkdir src in");
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, mode.packetNames ? "%08zX.PKT" : "FILE%zu.BIN", i + 1);
      files[name] = contents[i];
      writeFile(dir / ("src/" + std::string(name)), contents[i]);
    }
    ASSERT_EQ(runIn(dir / "src", "arc a ../UP.ARC *.* >/dev/null").status, 0);
    const std::string listing = runIn(dir.path(), "arc v UP.ARC").output;
    for (const std::string& stowage : arcStowages()) EXPECT_NE(listing.find(stowage), std::string::npos) << listing;

    Ran r = runIn(dir / "in", wrapper(mode.wrapper) + " ../UP.ARC");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(filesIn(dir / "in"), files);

    // A byte of the last squeezed entry's data, a few bytes before the
    // archive's end mark.
    std::string bytes = readFile(dir / "UP.ARC");
    bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 0x21);
    writeFile(dir / "DAMAGED.ARC", bytes);
    runIn(dir / "in", "rm -f ./*");
    r = runIn(dir / "in", wrapper(mode.wrapper) + " ../DAMAGED.ARC");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(runIn(dir / "in", "ls -A").output, "") << "nothing of it is left";
  }
}

INSTANTIATE_TEST_SUITE_P(Archivers, RealArchiver, ::testing::ValuesIn(kArchivers),
                         [](const auto& info) { return std::string(info.param.type); });

// The pack wrappers as the mail processor calls its compression command:
// "COMMAND BUNDLE OUTBOUND/*.pkt", the pattern expanded, or left as written
// when nothing matched.
struct Packer {
  const char* wrapper;
  const char* tool;
  const char* extractor;
};

void PrintTo(const Packer& p, std::ostream* os) { *os << p.wrapper; }

const Packer kPackers[] = {{"kqzip", "zip", "unzip"}, {"kqarc", "arc", "arc"}, {"kqlha", "lha", "lhasa"}};

class PackWrapper : public ::testing::TestWithParam<Packer> {};

TEST_P(PackWrapper, PacksPlainNamesAndAddsToAnExistingBundle) {
  KQ_REQUIRE_COMMAND(GetParam().tool);
  KQ_REQUIRE_COMMAND(GetParam().extractor);
  Scratch dir;
  runIn(dir.path(), "mkdir -p OUT in");
  writeFile(dir / "OUT/21140307.PKT", "monday's first packet");
  const std::string bundle = dir / "OUT/00000004.MO0";
  Ran r = runIn(dir.path(), wrapper(GetParam().wrapper) + " " + shellQuote(bundle) + " " +
                                shellQuote(dir / "OUT/21140307.PKT") + " " +
                                shellQuote(dir / "OUT/*.pkt"));
  ASSERT_EQ(r.status, 0) << r.output;
  runIn(dir.path(), "rm OUT/21140307.PKT");
  writeFile(dir / "OUT/21150000.PKT", "monday's second packet");
  r = runIn(dir / "OUT", wrapper(GetParam().wrapper) + " 00000004.MO0 21150000.PKT");
  ASSERT_EQ(r.status, 0) << r.output;

  auto out = filesIn(dir / "OUT");
  EXPECT_EQ(out.size(), 2u) << "no backup copy of the bundle is left";
  r = runIn(dir / "in", wrapper("kqunpack") + " AUTO " + shellQuote(bundle));
  ASSERT_EQ(r.status, 0) << r.output;
  auto got = filesIn(dir / "in");
  EXPECT_EQ(contents(got),
            (std::vector<std::string>{"monday's first packet", "monday's second packet"}));
  for (const auto& [name, bytes] : got)
    EXPECT_TRUE(upper(name) == "21140307.PKT" || upper(name) == "21150000.PKT") << name;
}

TEST_P(PackWrapper, NothingToPackFails) {
  KQ_REQUIRE_COMMAND(GetParam().tool);
  Scratch dir;
  Ran r = runIn(dir.path(), wrapper(GetParam().wrapper) + " B.MO0 " + shellQuote(dir / "*.pkt"));
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Packers, PackWrapper, ::testing::ValuesIn(kPackers),
                         [](const auto& info) { return std::string(info.param.wrapper); });

// Failures that do not depend on one archiver.
TEST(UnpackWrapper, ADamagedMemberKeepsEveryPacketOfTheBundleBack) {
  KQ_REQUIRE_COMMAND("zip");
  Scratch dir;
  runIn(dir.path(), "mkdir in src");
  writeFile(dir / "src/0000000A.PKT", std::string(4000, 'a'));
  writeFile(dir / "src/0000000B.PKT", std::string(4000, 'b'));
  ASSERT_EQ(runIn(dir / "src", "zip -q -0 ../ZIP.MO0 0000000A.PKT 0000000B.PKT").status, 0);
  const std::vector<Member> members = {{"0000000A.PKT", std::string(4000, 'a')},
                                       {"0000000B.PKT", std::string(4000, 'b')}};
  writeFile(dir / "LZH.MO0", lzhBundle(members));
  for (const char* bundle : {"ZIP.MO0", "LZH.MO0"}) {
    SCOPED_TRACE(bundle);
    // Spoil the stored data of the second member: its CRC no longer matches.
    std::string bytes = readFile(dir / bundle);
    const std::size_t at = bytes.find(std::string(100, 'b'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'X';
    writeFile(dir / bundle, bytes);
    Ran r = runIn(dir / "in", wrapper("kqunpack") + " AUTO ../" + bundle);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("CRC"), std::string::npos) << r.output;
    EXPECT_TRUE(filesIn(dir / "in").empty()) << "the bundle stays, so none of it may be tossed now";
  }
}

TEST(UnpackWrapper, AnEmptyBundleOrAnUnknownTypeFails) {
  KQ_REQUIRE_COMMAND("unzip");
  Scratch dir;
  runIn(dir.path(), "mkdir in");
  writeFile(dir / "EMPTY.MO0", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  writeFile(dir / "TEXT.MO0", "no archive at all");
  for (const std::string& command :
       {wrapper("kqunzip") + " ../EMPTY.MO0", wrapper("kqunpack") + " AUTO ../TEXT.MO0",
        wrapper("kqunpack") + " RAR ../EMPTY.MO0", wrapper("kqunpack") + " ZIP",
        wrapper("kqunzip")}) {
    SCOPED_TRACE(command);
    Ran r = runIn(dir / "in", command);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(filesIn(dir / "in").empty());
  }
}

// ZIP and LZH bundles need no outside archiver; ARC needs nomarch and ZOO zoo.
TEST(UnpackWrapper, AMissingArchiverFails) {
  Scratch dir;
  // A PATH with the shell tools the wrappers use but no archiver.
  runIn(dir.path(), "mkdir bin in && for t in sh dirname; do ln -s \"$(command -v $t)\" bin/$t; done");
  writeFile(dir / "B.MO0", std::string("\x1A\x02", 2) + "rest");
  for (const char* w : {"kqunarc", "kqunzoo"}) {
    SCOPED_TRACE(w);
    Ran r = runIn(dir / "in", "PATH=" + shellQuote(dir / "bin") + " " + wrapper(w) + " ../B.MO0");
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_NE(r.output.find("not installed"), std::string::npos) << r.output;
    EXPECT_TRUE(filesIn(dir / "in").empty());
  }
}

// ZOO has no Debian package: a stand-in zoo shows the wrapper's side of the
// contract ("zoo -extract BUNDLE" in the working directory).
TEST(UnpackWrapper, ZooBundlesGoThroughZooExtract) {
  Scratch dir;
  runIn(dir.path(), "mkdir bin in");
  writeFile(dir / "bin/zoo",
            "#!/bin/sh\n"
            "[ \"$1\" = -extract ] || exit 9\n"
            "head -c 2 \"$2\" | grep -q ZO || exit 8\n"
            "printf 'zoo packet' > 0A0B0C0D.PKT\n"
            "case $2 in *BAD*) printf partial > 0A0B0C0E.PKT; exit 3 ;; esac\n");
  runIn(dir.path(), "chmod +x bin/zoo");
  writeFile(dir / "in/0A0B0C0D.PKT", "older");
  writeFile(dir / "B.FR0", "ZOO 2.10 Archive.");
  writeFile(dir / "BAD.FR0", "ZOO 2.10 Archive.");
  const std::string path = "PATH=" + shellQuote(dir / "bin") + ":\"$PATH\" ";
  for (const std::string& how : {wrapper("kqunzoo"), wrapper("kqunpack") + " auto"}) {
    SCOPED_TRACE(how);
    Ran r = runIn(dir / "in", path + how + " ../B.FR0");
    EXPECT_EQ(r.status, 0) << r.output;
    r = runIn(dir / "in", path + how + " ../BAD.FR0");
    EXPECT_EQ(r.status, 3) << r.output;
  }
  EXPECT_EQ(contents(filesIn(dir / "in")),
            (std::vector<std::string>{"older", "zoo packet", "zoo packet"}));
}

}  // namespace
}  // namespace kq::tools::testing

namespace kq::tools::testing {
namespace {

// A working directory left behind by a killed unpack (".kqunpack-" and six
// random letters or digits) is never taken for a bundle, a packet or a TIC
// file by the inbound searches.
TEST(UnpackWrapper, ALeftOverWorkingDirectoryMatchesNoInboundPattern) {
  Scratch dir;
  runIn(dir.path(), "mkdir bin in");
  // A stand-in archiver that tells where it was made to extract.
  writeFile(dir / "bin/zoo", "#!/bin/sh\nbasename \"$(dirname \"$PWD\")\" > ../../../WORKDIR\nexit 1\n");
  runIn(dir.path(), "chmod +x bin/zoo");
  writeFile(dir / "B.MO0", "ZOO");
  Ran r = runIn(dir / "in", "PATH=" + shellQuote(dir / "bin") + ":\"$PATH\" " + wrapper("kqunzoo") +
                                " ../B.MO0; ls -A");
  EXPECT_EQ(r.output.find(".kqunpack"), std::string::npos) << "removed after the run: " << r.output;
  std::string used = readFile(dir / "WORKDIR");
  ASSERT_FALSE(used.empty());
  used.pop_back();
  EXPECT_EQ(used.find('.', 1), std::string::npos) << used << " must have no extension";
  for (const std::string& name : {used, std::string(".kqunpack-MO1234"), std::string(".kqunpack-PKTabc")}) {
    for (const char* pattern :
         {"*.MO*", "*.TU*", "*.WE*", "*.TH*", "*.FR*", "*.SA*", "*.SU*", "*.PKT", "*.OUT", "*.TIC"}) {
      EXPECT_FALSE(kq::dosWildcardMatch(pattern, name)) << pattern << " " << name;
    }
  }
}

}  // namespace
}  // namespace kq::tools::testing
