// kqfilcvt run for real: Debian's arc, lha (jlha-utils), lhasa, zip and
// unzip behind the converter's wrappers, over archives they made
// themselves or that an attacker crafted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "archconv/tests/fixture.h"
#include "archconv/tests/real_board.h"
#include "tools/sample_board.h"
#include "tools/tests/arc_members.h"
#include "tools/tests/crafted_bundles.h"
#include "tools/tests/tree_snapshot.h"

namespace kq::archconv::testing {
namespace {

using kq::tools::testing::Member;

const std::string kTitle = "KQ-BBS File Update Program.  Version 3.1A\n";

int64_t mtime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

// An ARC upload holding an LZH holding a text file, as the sample board
// has one, made by the real arc and lha.
class RealUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_COMMAND("arc");
    KQ_REQUIRE_COMMAND("lha");
    KQ_REQUIRE_COMMAND("lhasa");
    KQ_REQUIRE_COMMAND("zip");
    KQ_REQUIRE_COMMAND("unzip");
    b.defs(kToZip);
    runIn(b.dir.path(), "mkdir src");
    writeFile(b.dir / "src/TOOLS.TXT", "How to use the tools.\r\n");
    writeFile(b.dir / "src/NOTES.TXT", "Notes of the uploader.\r\n");
    ASSERT_EQ(runIn(b.dir / "src", "lha aq TOOLS.LZH TOOLS.TXT </dev/null && arc a ../UP/UTILS.ARC TOOLS.LZH "
                                   "NOTES.TXT >/dev/null && touch -t 199105201234.56 ../UP/UTILS.ARC")
                  .status,
              0);
    records = uploadRecord("UTILS.ARC", 999, "Sue Sysop", "Utilities") + uploadRecord("OTHER.ZIP", 5);
    writeFile(b.dir / "BBS/UPLOADS.DSC", records);
  }
  RealBoard b;
  std::string records;
};

TEST_F(RealUpload, TheInnerArchiveIsConvertedTheCommentAddedTheRecordFollows) {
  const int64_t stamp = mtime(b.up("UTILS.ARC"));
  RealBoard::Result r = b.run("update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kTitle + "\nUpdating Upload Description for UTILS.ZIP\n");
  EXPECT_EQ(runIn(b.up(), "ls -A").output, "UTILS.ZIP\n");
  EXPECT_EQ(leaves(b.up("UTILS.ZIP")), (std::map<std::string, std::string>{
                                           {"NOTES.TXT", "Notes of the uploader.\r\n"},
                                           {"TOOLS.ZIP/TOOLS.TXT", "How to use the tools.\r\n"}}));
  // The comment on the upload itself, none on the archive inside it.
  EXPECT_NE(runIn(b.up(), "unzip -z UTILS.ZIP").output.find("Converted on the KQ board"), std::string::npos);
  runIn(b.dir.path(), "mkdir inner && cd inner && unzip -qq ../UP/UTILS.ZIP TOOLS.ZIP");
  EXPECT_EQ(runIn(b.dir / "inner", "unzip -z TOOLS.ZIP").output.find("Converted"), std::string::npos);
  EXPECT_EQ(mtime(b.up("UTILS.ZIP")), stamp);

  std::string expected = records;
  const std::size_t size = readFile(b.up("UTILS.ZIP")).size();
  expected.replace(0, 10, std::string("UTILS.ZIP\0", 10));
  for (int i = 0; i < 4; ++i) expected[68 + i] = static_cast<char>(size >> (8 * i));
  EXPECT_EQ(readFile(b.dir / "BBS/UPLOADS.DSC"), expected);

  // A second run finds nothing left of the source formats.
  const std::string zip = readFile(b.up("UTILS.ZIP"));
  r = b.run("UPDATE");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kTitle);
  EXPECT_EQ(readFile(b.up("UTILS.ZIP")), zip);
  EXPECT_EQ(readFile(b.dir / "BBS/UPLOADS.DSC"), expected);
}

// An ARC upload as callers of DOS boards sent them, made by arc: its
// stored, packed, crunched and squeezed members all come out whole and go
// into the new ZIP.
TEST(RealArcUpload, EveryMethodOfArcComesThroughWhole) {
  for (const char* tool : {"arc", "nomarch", "zip", "unzip"}) KQ_REQUIRE_COMMAND(tool);
  RealBoard b;
  b.defs(kToZip);
  runIn(b.dir.path(), "mkdir src");
  std::map<std::string, std::string> files;
  const std::vector<std::string> contents = tools::testing::arcStowageContents();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "FILE" + std::to_string(i + 1) + ".BIN";
    files[name] = contents[i];
    writeFile(b.dir / ("src/" + name), contents[i]);
  }
  ASSERT_EQ(runIn(b.dir / "src", "arc a ../UP/GAME.ARC *.* >/dev/null").status, 0);
  writeFile(b.dir / "BBS/UPLOADS.DSC", uploadRecord("GAME.ARC", 999));
  RealBoard::Result r = b.run("UPDATE");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(runIn(b.up(), "ls -A").output, "GAME.ZIP\n");
  EXPECT_EQ(leaves(b.up("GAME.ZIP")), files);
}

TEST_F(RealUpload, DamagedArchivesAndAnEmptyPackingKeepTheUpload) {
  struct Case {
    const char* name;
    std::string bytes;  // of UTILS.ARC; empty: as made
    std::string defs;
    std::string message;
  };
  const std::string made = readFile(b.up("UTILS.ARC"));
  std::string nothingMade = kToZip;
  nothingMade.replace(nothingMade.find("KQMKZIP"), 7, "TRUE");
  const Case cases[] = {
      {"cut short", made.substr(0, made.size() / 2), kToZip, "Failure running KQEXARC for decompress - Abort"},
      {"garbage with a known extension", "this is no archive at all", kToZip,
       "Failure running KQEXARC for decompress - Abort"},
      {"a recompress program that makes nothing", made, nothingMade,
       "Failure running TRUE for recompress - Abort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(b.up("UTILS.ARC"), c.bytes);
    b.defs(c.defs);
    RealBoard::Result r = b.run("UPDATE");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kTitle + c.message);
    EXPECT_EQ(readFile(b.up("UTILS.ARC")), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(b.up("UTILS.ZIP")));
    EXPECT_EQ(readFile(b.dir / "BBS/UPLOADS.DSC"), records);
  }
}

// The README's example: the sample board's upload converted in a copy of
// the board, which is drive C: and holds the definitions file.
TEST(SampleBoardUpload, ConvertsAsTheReadmeShows) {
  KQ_REQUIRE_COMMAND("arc");
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  Scratch board;
  ASSERT_EQ(runIn(board.path(), "cp -R " + shellQuote(std::string(KQ_SOURCE_DIR) + "/examples/board/.") + " .").status, 0);
  const std::string env = "KQ_DRIVE_C=" + shellQuote(board.path()) + " KQ_DEF_DIR=" + shellQuote(board.path()) +
                          " PATH=" + shellQuote(std::string(KQ_WRAPPERS_DIR) + ":/usr/bin:/bin") + " ";
  Ran r = runIn(board / "UPLOADS", env + shellQuote(KQ_KQFILCVT) + " UPDATE 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, kTitle + "\nUpdating Upload Description for UTILS.ZIP\n");
  EXPECT_EQ(runIn(board / "UPLOADS", "ls -A").output, "UTILS.ZIP\n");
  EXPECT_EQ(leaves(board / "UPLOADS/UTILS.ZIP"),
            (std::map<std::string, std::string>{{"TOOLS.ZIP/TOOLS.TXT", tools::sampleUploadText()}}));
  EXPECT_NE(runIn(board / "UPLOADS", "unzip -z UTILS.ZIP").output.find(readFile(board / "COMMENT.TXT").substr(0, 20)),
            std::string::npos);
  EXPECT_EQ(readFile(board / "UPLOADS.DSC"),
            tools::sampleUploadRecords(static_cast<uint32_t>(readFile(board / "UPLOADS/UTILS.ZIP").size()))
                .replace(0, 10, std::string("UTILS.ZIP\0", 10)));
}

// Everything of the board but its upload directory and the run's output.
std::map<std::string, std::string> outsideUploads(const RealBoard& b) {
  auto seen = tools::testing::snapshot(b.dir.path(), "UP");
  seen.erase("out.txt");
  seen.erase("err.txt");
  return seen;
}

// An upload made to reach what it should not: a link to a secret file, a
// name climbing out of the directory, an absolute name. Unpacked by the
// real unzip (which restores links) or by the converter's own wrapper, and
// packed again by zip or lha (which follow links): the new archive never
// holds the secret, and nothing outside the upload directory changes.
TEST(RealHostileUpload, ALinkToASecretFileNeverComesOutInsideTheNewArchive) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  KQ_REQUIRE_COMMAND("lha");
  KQ_REQUIRE_COMMAND("lhasa");
  const Member link{"SHADOW.TXT", "", Member::Link}, readme{"README.TXT", "read me"};
  const Member climbing{"../ESCAPED.TXT", "climbed out"}, absolute{"", "overwritten records"};
  // A ZIP converted to ZIP is never touched: the upload comes as .PAK there.
  struct Case {
    const char* unpacker;
    const char* source;
    const char* target;
    const char* packer;
    std::vector<Member> members;
    int status;
  };
  const Case cases[] = {
      {"UNZIP", "ZIP", "LZH", "KQMKLZH", {link, readme}, 0},
      {"UNZIP", "PAK", "ZIP", "KQMKZIP", {link, readme}, 0},
      {"KQEXZIP", "ZIP", "LZH", "KQMKLZH", {link, readme, climbing, absolute}, 0},
      {"KQEXZIP", "PAK", "ZIP", "KQMKZIP", {link, readme, climbing, absolute}, 0},
      // unzip takes the names apart and warns, ending with 1: the run ends
      // and the upload stays.
      {"UNZIP", "ZIP", "LZH", "KQMKLZH", {readme, climbing, absolute}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unpacker) + " " + c.source + " to " + c.target + " " +
                 std::to_string(c.members.size()));
    RealBoard b;
    writeFile(b.dir / "SECRET", "root:the shadow file's bytes");
    writeFile(b.dir / "BBS/UPLOADS.DSC", uploadRecord("EVIL.ZIP", 1));
    b.defs(std::string("C:\\BBS\\\r\n") + c.target + "\r\n" + c.packer + "\r\n-1\r\nNONE\r\n-Z\r\nNUL\r\n" +
           c.source + "\r\n" + c.unpacker + "\r\n\r\n");
    std::vector<Member> members = c.members;
    for (Member& m : members) {
      if (m.kind == Member::Link) m.data = b.dir / "SECRET";
      if (m.name.empty()) m.name = b.dir / "BBS/UPLOADS.DSC";
    }
    const std::string upload = b.up(std::string("EVIL.") + c.source);
    writeFile(upload, tools::testing::zipBundle(members));
    const std::string uploaded = readFile(upload);
    const auto before = outsideUploads(b);
    RealBoard::Result r = b.run("NONE");
    EXPECT_EQ(outsideUploads(b), before) << "nothing outside the upload directory changes";
    if (c.status != 0) {
      EXPECT_EQ(r.status, c.status) << r.err;
      // unzip's own lines come between, on standard output.
      EXPECT_TRUE(r.out.starts_with(kTitle) && r.out.ends_with("\nFailure running UNZIP for decompress - Abort"))
          << r.out;
      EXPECT_EQ(readFile(upload), uploaded);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string made = std::string("EVIL.") + c.target;
    EXPECT_EQ(runIn(b.up(), "ls -A").output, made + "\n");
    const auto got = leaves(b.up(made));
    EXPECT_EQ(got.at("README.TXT"), "read me");
    for (const auto& [name, bytes] : got) {
      EXPECT_EQ(bytes.find("shadow"), std::string::npos) << name;
      EXPECT_EQ(name.find("SHADOW"), std::string::npos) << name;
    }
    EXPECT_NE(r.err.find("SHADOW.TXT"), std::string::npos) << "the link is named: " << r.err;
  }
}

// Names inside an upload are the caller's: an inner archive named like a
// DOS device is a file like any other, packed beside its container, never
// into the serial port (here a file of the test's) or anywhere else outside
// the upload directory.
TEST(RealHostileUpload, AnInnerArchiveNamedLikeADeviceIsConvertedInPlace) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  KQ_REQUIRE_COMMAND("lhasa");
  RealBoard b;
  b.env.push_back("KQ_COM1=" + b.dir / "PORT");
  b.env.push_back("KQ_COM2=" + b.dir / "PORT2");
  writeFile(b.dir / "PORT", "");
  b.defs("C:\\BBS\\\r\nZIP\r\nKQMKZIP\r\n-1\r\nNONE\r\n-Z\r\nNUL\r\nLZH\r\nKQEXLZH\r\n\r\n");
  const std::string inner = tools::testing::lzhBundle({{"INNER.TXT", "inside the port's namesake"}});
  writeFile(b.up("EVIL.LZH"),
            tools::testing::lzhBundle({{"COM1.LZH", inner}, {"com2.lzh", inner}, {"README.TXT", "read me"}}));
  const auto before = outsideUploads(b);
  RealBoard::Result r = b.run("NONE");
  EXPECT_EQ(outsideUploads(b), before) << "nothing outside the upload directory changes";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(runIn(b.up(), "ls -A").output, "EVIL.ZIP\n");
  EXPECT_EQ(leaves(b.up("EVIL.ZIP")), (std::map<std::string, std::string>{
                                          {"COM1.ZIP/INNER.TXT", "inside the port's namesake"},
                                          {"COM2.ZIP/INNER.TXT", "inside the port's namesake"},
                                          {"README.TXT", "read me"}}));
}

}  // namespace
}  // namespace kq::archconv::testing
