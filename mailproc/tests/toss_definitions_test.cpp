// Reading KQMAIL.DEF: the nine header lines and the file echo areas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproc/jobs.h"
#include "mailproc/tests/toss_board.h"
#include "platform/exit.h"

namespace kq::mail::testing {
namespace {

// Definition texts are written to a test board, read by readDefinitions into a context, and the
// resulting settings, areas, output and exit code are compared with what is expected. The
// fixture's load() does this for one text with a new board and context, and turns an exit of the
// reader into a code that can be checked. The later tests run the whole program instead, to show
// which definitions file it picks, that a faulty one stops it before the mail, and what it says
// about bundles it has no command for.
struct Loaded {
  int exitCode = -1;  // -1: no exit
  std::string out;
  // Points to the context the fixture owns, so it is valid only until the next load().
  MailContext* ctx = nullptr;
};

// Reads the text as C:\KQMAIL\KQMAIL.DEF into a fresh context.
class DefinitionsTest : public ::testing::Test {
 protected:
  Loaded load(const std::string& text, int runMode = kNoRun, std::string presetCommand = "") {
    board_ = std::make_unique<Board>();
    board_->definitions(text);
    ctx_ = std::make_unique<MailContext>(board_->host());
    ctx_->run.runMode = runMode;
    ctx_->run.compression = presetCommand;
    Loaded l;
    // The reader ends the run by throwing ProgramExit; catching it here lets the test go on and
    // look at the output and the areas read so far.
    try {
      readDefinitions(*ctx_, "C:\\KQMAIL\\KQMAIL.DEF");
    } catch (const ProgramExit& e) {
      l.exitCode = e.code;
    }
    l.out = board_->out();
    l.ctx = ctx_.get();
    return l;
  }
  // Declared before the context, which is made from this board's host, so that it is destroyed
  // after it.
  std::unique_ptr<Board> board_;
  std::unique_ptr<MailContext> ctx_;
};

// The nine lines in order: configuration, inbound, outbound, the pack command, the ZIP, ARC, ZOO
// and LZH unpack commands, and the one for other kinds. They are in lower case so that the tests
// see the upper-casing.
const std::string kHeader =
    "c:\\bbs\\kq-bbs.cfg\r\nc:\\in\r\nc:\\out\r\narca\r\npkunzip -o\r\narce\r\nzoo x\r\nlha e\r\nother\r\n";

TEST_F(DefinitionsTest, HeaderLines) {
  struct Case {
    const char* name;
    std::string text;
    int runMode;
    std::string preset;
    std::vector<std::string> expected;  // config, inbound, outbound, command, arc, zoo, lzh, other
  };
  const Case cases[] = {
      {"pack run keeps line 4", kHeader, kPackRun, "",
       {"C:\\BBS\\KQ-BBS.CFG", "C:\\IN", "C:\\OUT", "ARCA", "ARCE", "ZOO X", "LHA E", "OTHER"}},
      {"unpack run keeps line 5", kHeader, kUnpackRun, "",
       {"C:\\BBS\\KQ-BBS.CFG", "C:\\IN", "C:\\OUT", "PKUNZIP -O", "ARCE", "ZOO X", "LHA E", "OTHER"}},
      {"node commands keep line 4", kHeader, kNoRun, "",
       {"C:\\BBS\\KQ-BBS.CFG", "C:\\IN", "C:\\OUT", "ARCA", "ARCE", "ZOO X", "LHA E", "OTHER"}},
      {"-A wins in an unpack run", kHeader, kUnpackRun, "ARCE",
       {"C:\\BBS\\KQ-BBS.CFG", "C:\\IN", "C:\\OUT", "ARCE", "ARCE", "ZOO X", "LHA E", "OTHER"}},
      {"LF line ends, trailing blanks kept", "a.cfg  \nin\n", kUnpackRun, "",
       {"A.CFG  ", "IN", "", "", "", "", "", ""}},
      {"file ends inside the header", "cfg\r\nin\r\nout\r\narca\r\n", kUnpackRun, "",
       {"CFG", "IN", "OUT", "", "", "", "", ""}},
      {"one-character line keeps its line end", "c\r\nin\r\n", kNoRun, "", {"C\n", "IN", "", "", "", "", "", ""}},
      {"a 79-character line leaves its line end as the next line",
       std::string(79, 'p') + "\r\nin\r\nout\r\n", kNoRun, "",
       {std::string(79, 'P'), "\n", "IN", "OUT", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    Loaded l = load(c.text, c.runMode, c.preset);
    const RunSettings& r = l.ctx->run;
    const std::vector<std::string> got = {r.configPath, r.inbound, r.outbound, r.compression,
                                          r.arcCommand, r.zooCommand, r.lzhCommand, r.otherCommand};
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(l.exitCode, -1) << c.name;
  }
}

TEST_F(DefinitionsTest, OptionsGivenFirstAreKept) {
  board_ = std::make_unique<Board>();
  board_->definitions(kHeader);
  MailContext ctx(board_->host());
  // Filled in beforehand, as command line options would be. The inbound path is left empty, so it
  // alone of the three is taken from the file.
  ctx.run.configPath = "X.CFG";
  ctx.run.outbound = "D:\\OUT";
  readDefinitions(ctx, "C:\\KQMAIL\\KQMAIL.DEF");
  EXPECT_EQ(ctx.run.configPath, "X.CFG");
  EXPECT_EQ(ctx.run.inbound, "C:\\IN");
  EXPECT_EQ(ctx.run.outbound, "D:\\OUT");
}

TEST_F(DefinitionsTest, MissingFileLeavesEverything) {
  // No definitions are written to this board, so the reader finds no file; it must return without
  // output or exit.
  board_ = std::make_unique<Board>();
  MailContext ctx(board_->host());
  ctx.run.inbound = "C:\\IN";
  readDefinitions(ctx, "C:\\KQMAIL\\KQMAIL.DEF");
  EXPECT_EQ(ctx.run.inbound, "C:\\IN");
  EXPECT_TRUE(ctx.areas.empty());
  EXPECT_EQ(board_->out(), "");
}

std::string feeds(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "FEED 1:100/" + std::to_string(i) + "\r\n";
  return s;
}

TEST_F(DefinitionsTest, FileEchoAreas) {
  // The first NAME line comes before any AREA and is ignored. DIR 0 leaves the directory unset, so
  // DIR 5 may follow it. The second block shows that keywords match by their beginning: AREAS,
  // NAMEX, DIRECTORY and SECTION work like AREA, NAME, DIR and SEC.
  Loaded l = load(kHeader +
                  "name before any area\r\n"
                  "AREA\r\nNAME   nodelist\r\nPATH c:\\files\\nodelist\r\nDIR 0\r\nDIR 5\r\nSEC 12\r\n"
                  "FEED 2:100/5\r\nFEED 100/6 secret\r\nfeed 3:200/7  Pass Word \r\nFEED\r\nFEED 4:\r\n"
                  "comment line\r\n\r\n"
                  "AREAS\r\nNAMEX sdsfiles\r\nDIRECTORY 7\r\nSECTION 3\r\nFEED 1:300\r\n");
  ASSERT_EQ(l.exitCode, -1) << l.out;
  const auto& areas = l.ctx->areas;
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].name, "NODELIST");
  EXPECT_EQ(areas[0].path, "C:\\FILES\\NODELIST");
  EXPECT_EQ(areas[0].dir, 5);
  EXPECT_EQ(areas[0].sec, 12);
  struct Feed {
    uint16_t zone, net, node;
    std::string password;
  };
  // A feed without a zone gets zone 1, and missing net and node numbers read as 0: a bare FEED is
  // 1:0/0 and "4:" is 4:0/0. The password is the rest of the line, upper-cased and without outer
  // blanks, but with the blank inside it kept.
  const Feed expected[] = {{2, 100, 5, ""}, {1, 100, 6, "SECRET"}, {3, 200, 7, "PASS WORD"},
                           {1, 0, 0, ""}, {4, 0, 0, ""}};
  ASSERT_EQ(areas[0].feeds.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(areas[0].feeds[i].zone, expected[i].zone) << i;
    EXPECT_EQ(areas[0].feeds[i].net, expected[i].net) << i;
    EXPECT_EQ(areas[0].feeds[i].node, expected[i].node) << i;
    EXPECT_EQ(areas[0].feeds[i].password, expected[i].password) << i;
  }
  EXPECT_EQ(areas[1].name, "SDSFILES");
  EXPECT_EQ(areas[1].dir, 7);
  EXPECT_EQ(areas[1].sec, 3);
  ASSERT_EQ(areas[1].feeds.size(), 1u);
  EXPECT_EQ(areas[1].feeds[0].net, 300);
  EXPECT_EQ(areas[1].feeds[0].node, 0);
}

TEST_F(DefinitionsTest, TooMuchDataInABlock) {
  struct Case {
    const char* name;
    std::string block;
    std::string expectedOut;  // empty: loads
  };
  // A block holds at most 20 feeds and one value each for NAME, PATH, DIR and SEC. The message
  // names the area by what has been read so far, so it is blank when the feeds come before the
  // NAME line. A value of 0 does not count as given, and AREA begins the counting again.
  const Case cases[] = {
      {"20 feeds load", "AREA\r\nNAME A\r\n" + feeds(20), ""},
      {"21 feeds", "AREA\r\nNAME A\r\n" + feeds(21),
       "Error in KQMAIl.DEF - Too much data for Area A\nToo Many TIC File Feed Nodes Defined\nAbort\n"},
      {"21 feeds before the name", "AREA\r\n" + feeds(21),
       "Error in KQMAIl.DEF - Too much data for Area \nToo Many TIC File Feed Nodes Defined\nAbort\n"},
      {"second NAME", "AREA\r\nNAME A\r\nNAME B\r\n", "Error in KQMAIl.DEF - Too much data for Area A\nAbort\n"},
      {"second PATH", "AREA\r\nNAME A\r\nPATH X\r\nPATH Y\r\n", "Error in KQMAIl.DEF - Too much data for Area A\nAbort\n"},
      {"second DIR", "AREA\r\nNAME A\r\nDIR 1\r\nDIR 2\r\n", "Error in KQMAIl.DEF - Too much data for Area A\nAbort\n"},
      {"second SEC", "AREA\r\nNAME A\r\nSEC 1\r\nSEC 2\r\n", "Error in KQMAIl.DEF - Too much data for Area A\nAbort\n"},
      {"SEC 0 then SEC 4", "AREA\r\nNAME A\r\nSEC 0\r\nSEC 4\r\n", ""},
      {"a new AREA starts afresh", "AREA\r\nNAME A\r\n" + feeds(20) + "AREA\r\nNAME B\r\n" + feeds(20), ""},
  };
  for (const auto& c : cases) {
    Loaded l = load(kHeader + c.block);
    EXPECT_EQ(l.out, c.expectedOut) << c.name;
    // A case without expected output must load to its end, which leaves the -1 of Loaded; the
    // others must exit with 1.
    EXPECT_EQ(l.exitCode, c.expectedOut.empty() ? -1 : 1) << c.name;
  }
}

TEST_F(DefinitionsTest, The81stAreaAndAllAfterItAreIgnored) {
  std::string text = kHeader;
  // After the 80th area no block may stay open: otherwise "NAME A81" would be a second name for
  // A80 and end the run.
  for (int i = 1; i <= 81; ++i) text += "AREA\r\nNAME A" + std::to_string(i) + "\r\n";
  text += "NAME again\r\n";  // would be an error inside an area
  Loaded l = load(text);
  EXPECT_EQ(l.exitCode, -1) << l.out;
  ASSERT_EQ(l.ctx->areas.size(), 80u);
  EXPECT_EQ(l.ctx->areas[79].name, "A80");
}

TEST_F(DefinitionsTest, AnErrorStopsTheRunBeforeAnyMailIsTouched) {
  Board b;
  // The empty lines fill up the nine header lines, so that AREA is read as the start of a block;
  // the second DIR is then the error.
  b.definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nAREA\r\nDIR 1\r\nDIR 2\r\n");
  b.inbound("A.PKT", packet({message("AREA:FIDONET\rx\r")}));
  EXPECT_EQ(b.kqmail({"-U"}), 1);
  EXPECT_TRUE(b.inInbound("A.PKT"));
  EXPECT_FALSE(b.sectionExists(1));
}

}  // namespace
}  // namespace kq::mail::testing

namespace kq::mail::testing {
namespace {

// An installed kqmail has no definitions file beside it: it reads the one
// in KQ_DEF_DIR, else the host's (/etc/kq-suite), and names it on stderr.
TEST(DefinitionsLookup, AnInstalledKqmailReadsTheFirstFileItFindsAndSaysWhich) {
  struct Case {
    const char* name;
    const char* place;  // where KQMAIL.DEF is, below the board; nullptr: nowhere
    int exitCode;
    const char* note;  // the start of the stderr line, "@" for the board's directory
  };
  const Case cases[] = {
      {"beside the program", "KQMAIL/KQMAIL.DEF", 0, "kqmail: definitions read from @/KQMAIL/KQMAIL.DEF"},
      {"in KQ_DEF_DIR", "defs/kqmail.def", 0, "kqmail: definitions read from @/defs/kqmail.def"},
      {"in the host's directory", "etc/KQMAIL.DEF", 0, "kqmail: definitions read from @/etc/KQMAIL.DEF"},
      {"nowhere: the usage screen", nullptr, 1, "kqmail: no definitions file (looked for @/KQMAIL/KQMAIL.DEF, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.t.env.set("KQ_DEF_DIR", b.t.dir / "defs");
    b.host().definitionsDir = b.t.dir / "etc";
    // Makes the directory named by KQ_DEF_DIR exist in the cases that put no definitions there.
    b.t.dir.write("defs/.keep", "");
    if (c.place) b.t.dir.write(c.place, "C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\n");
    b.inbound("A.PKT", packet({message("AREA:FIDONET\rx\r")}));
    // Only -U is given, so the configuration and inbound paths can come from nowhere but the
    // definitions file. Without one the run lacks both and ends with the usage screen.
    EXPECT_EQ(b.kqmail({"-U"}), c.exitCode) << b.out();
    EXPECT_EQ(b.inInbound("A.PKT"), c.exitCode != 0);
    std::string note = c.note;
    // The board's directory is known only at run time. The note is compared as a beginning,
    // because the line for the last case goes on with the other places searched.
    note.replace(note.find('@'), 1, b.t.dir.path());
    ASSERT_FALSE(b.t.console.errors.empty());
    EXPECT_EQ(b.t.console.errors[0].substr(0, note.size()), note);
  }
}

// Bundles that no command unpacks stay, and standard error says why.
TEST(DefinitionsLookup, BundlesWithoutADecompressionCommandAreNamed) {
  struct Case {
    const char* name;
    std::string definitions;  // after the configuration and inbound lines
    std::string bundle;       // first bytes
    const char* line;         // expected on stderr, after "kqmail: C:\IN\0000FFFF.MO1 stays: "
  };
  const Case cases[] = {
      {"no ZIP command", "NONE\r\nKQZIP\r\n", "PK\x03\x04", "no ZIP decompression command (line 5 of the definitions file, or -A)"},
      {"ZIP command NONE", "NONE\r\nKQZIP\r\nNONE\r\n", "PK\x03\x04", "the ZIP decompression command is NONE"},
      {"no ARC command", "NONE\r\nKQZIP\r\nKQUNZIP\r\n", "\x1A\x08", "no ARC decompression command (line 6 of the definitions file)"},
      {"other kind, NONE", "NONE\r\nKQZIP\r\nKQUNZIP\r\nA\r\nZ\r\nL\r\nNONE\r\n", "????", "the other decompression command is NONE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\n" + c.definitions);
    b.inbound("0000FFFF.MO1", c.bundle);
    // With -D a bundle is deleted after unpacking; one that was never unpacked must stay even
    // then, and the run still counts as a success.
    ASSERT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
    EXPECT_TRUE(b.t.process.shellCalls.empty());
    EXPECT_TRUE(b.inInbound("0000FFFF.MO1"));
    EXPECT_EQ(b.problems(), std::vector<std::string>{std::string("kqmail: C:\\IN\\0000FFFF.MO1 stays: ") + c.line});
  }
}

}  // namespace
}  // namespace kq::mail::testing
