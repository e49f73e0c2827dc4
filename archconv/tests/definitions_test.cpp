/*
 * Checks how KQFILCVT.DEF is found, cut into lines, cleaned and turned into header fields and
 * source formats. Most cases pass a text through parse, which writes it to a test directory and
 * reads it back with readDefinitions, so opening the file is covered too. The last test reads
 * definitions files from the source tree instead.
 */
#include "archconv/definitions.h"

#include <gtest/gtest.h>

#include "platform/testing/test_host.h"

namespace kq::archconv {
namespace {

DefsResult parse(const std::string& text) {
  kq::testing::TestHost t;
  t.dir.write("KQFILCVT.DEF", text);
  return readDefinitions(t.host(), "KQFILCVT.DEF");
}

const std::string kHeader =
    "c:\\bbs\\files\\\r\nzip\r\nkqmkzip\r\n-q\r\nkqzipcmt\r\n-z\r\nc:\\bbs\\comment.txt\r\n";

// The sample mixes line ends, trailing control bytes and an empty extension, so one parse covers
// each cleaning rule.
TEST(Definitions, HeaderAndEntriesAreCleanedAndUpperCased) {
  DefsResult r = parse(
      "c:\\bbs\\files\\  \x01\x80\xff\r\nzip\r\nkqmkzip\r\n-q -x \t\r\nkqzipcmt\r\n-z\r\n"
      "c:\\bbs\\comment.txt\x1a\r\n"
      "arc\r\nkqexarc\r\n\r\n"
      "lzharchive\r\nkqexlzh\r\n-v\r\n"
      "\r\nkqunused\r\nx\r\n"
      "zoo\nkqexzoo\n-o\xe4 \n");
  ASSERT_EQ(r.status, DefsStatus::Read);
  const ConversionDefs& d = r.defs;
  // Trimming works from the right and stops at the first character from 32 to 126: the three bytes
  // at the end go, the two blanks before them stay.
  EXPECT_EQ(d.uploadPrefix, "C:\\BBS\\FILES\\  ");
  EXPECT_EQ(d.targetExtension, "ZIP");
  EXPECT_EQ(d.recompressProgram, "KQMKZIP");
  EXPECT_EQ(d.recompressOptions, "-Q -X ") << "the tab goes, the blank before it stays";
  EXPECT_EQ(d.commentProgram, "KQZIPCMT");
  EXPECT_EQ(d.commentOptions, "-Z");
  // A Ctrl-Z ends the entries when it begins a line there. At the end of this header line it is
  // just another trailing control character and is trimmed.
  EXPECT_EQ(d.commentText, "C:\\BBS\\COMMENT.TXT");
  ASSERT_EQ(d.formats.size(), 4u);
  EXPECT_EQ(d.formats[0].extension, "ARC");
  EXPECT_EQ(d.formats[0].program, "KQEXARC");
  EXPECT_EQ(d.formats[0].options, "");
  EXPECT_EQ(d.formats[1].extension, "LZHARCHI") << "8 characters kept";
  // The empty extension still takes up an entry with its program and options, so ZOO after it is
  // the fourth. convertDirectory skips such an entry.
  EXPECT_EQ(d.formats[2].extension, "") << "kept, and never used";
  EXPECT_EQ(d.formats[3].options, "-O\xe4 ") << "a character above 126 inside the line stays";
}

TEST(Definitions, MissingOrEmptyHeaderLinesAreAnError) {
  static constexpr char kBinary[] = "\0\x01\x02\x03\r\n\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"six lines", "A\r\nZIP\r\nP\r\nO\r\nC\r\nO\r\n"},
      {"line 6 empty", "A\r\nZIP\r\nP\r\nO\r\nC\r\n\r\nT\r\n"},
      {"line 2 of control characters only", "A\r\n\x01\x02\r\nP\r\nO\r\nC\r\nO\r\nT\r\n"},
      {"Ctrl-Z as line 1", "\x1a\r\nZIP\r\nP\r\nO\r\nC\r\nO\r\nT\r\n"},
      {"binary", std::string(kBinary, sizeof kBinary - 1)},
      // An extension of 7 characters fills its piece: the line end is the
      // next line, which is empty.
      {"a target extension of 7", "A\r\nABCDEFG\r\nP\r\nO\r\nC\r\nO\r\nT\r\n"},
  };
  // Each text fails in one of two ways: a header line is empty after cleaning, or the file ends
  // before the seventh. The header loop does not look at Ctrl-Z as such; a line holding just that
  // character fails because it is cleaned to nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text).status, DefsStatus::Incomplete);
  }
  kq::testing::TestHost t;
  // A file that cannot be opened keeps the default status, so the caller can tell it from one with
  // a bad header.
  EXPECT_EQ(readDefinitions(t.host(), "NOSUCH.DEF").status, DefsStatus::Missing);
}

TEST(Definitions, ALineLongerThanItsLimitGoesOnAsTheNextLine) {
  // Line 1 holds 78 characters: its rest "REST" is line 2.
  DefsResult r = parse(std::string(78, 'p') + "rest\r\nkqmkzip\r\n-q\r\nkqzipcmt\r\n-z\r\nc.txt\r\n" +
                       std::string(80, 'e') + "\r\nprog\r\n");
  ASSERT_EQ(r.status, DefsStatus::Read);
  EXPECT_EQ(r.defs.uploadPrefix, std::string(78, 'P'));
  EXPECT_EQ(r.defs.targetExtension, "REST");
  EXPECT_EQ(r.defs.recompressProgram, "KQMKZIP");
  EXPECT_EQ(r.defs.commentText, "C.TXT");
  ASSERT_EQ(r.defs.formats.size(), 1u);
  // The 80 characters are read as 78 and 2. Of the 78 the extension keeps 8, the other 2 become
  // the program, and "prog" moves down to the options.
  EXPECT_EQ(r.defs.formats[0].extension, "EEEEEEEE");
  EXPECT_EQ(r.defs.formats[0].program, "EE");
  EXPECT_EQ(r.defs.formats[0].options, "PROG");

  // The target extension's piece holds 7: "ZIPPED12" leaves "2" as the
  // recompress program.
  r = parse("a\r\nzipped12\r\n-q\r\nkqzipcmt\r\n-z\r\nc.txt\r\n");
  ASSERT_EQ(r.status, DefsStatus::Read);
  EXPECT_EQ(r.defs.targetExtension, "ZIPPED1");
  EXPECT_EQ(r.defs.recompressProgram, "2");
  // The split again makes seven header lines out of six, so the fields after it still line up.
  EXPECT_EQ(r.defs.commentText, "C.TXT");
}

TEST(Definitions, EntriesEndAtTheTwentiethAtCtrlZOrAtTheEnd) {
  std::string many = kHeader;
  // Two entries more than the limit: E21 and E22 must be left unread.
  for (int i = 1; i <= 22; ++i) many += "E" + std::to_string(i) + "\r\nP\r\nO\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;
    std::string lastExtension, lastProgram;
  };
  const Case cases[] = {
      {"no entries", kHeader, 0, "", ""},
      {"more than 20", many, 20, "E20", "P"},
      {"Ctrl-Z line", kHeader + "ARC\r\nX\r\n-O\r\n\x1a\r\nLZH\r\nY\r\n-O\r\n", 1, "ARC", "X"},
      {"Ctrl-Z alone at the end", kHeader + "ARC\r\nX\r\n-O\r\n\x1a", 1, "ARC", "X"},
      {"cut short after the extension", kHeader + "ARC\r\nX\r\n-O\r\nLZH", 2, "LZH", ""},
      {"Ctrl-Z in an entry's middle", kHeader + "ARC\r\n\x1aX\r\n-O\r\n", 1, "ARC", ""},
  };
  // An entry is added as soon as its extension is read, so one that stops there is counted and has
  // an empty program. A Ctrl-Z at the start of the program line ends the reading in the same way,
  // and the X behind it is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefsResult r = parse(c.text);
    ASSERT_EQ(r.status, DefsStatus::Read);
    ASSERT_EQ(r.defs.formats.size(), c.entries);
    // back() must not be called on an empty list, which the case without entries has.
    if (c.entries) {
      EXPECT_EQ(r.defs.formats.back().extension, c.lastExtension);
      EXPECT_EQ(r.defs.formats.back().program, c.lastProgram);
    }
  }
}

// Both kinds of slash count as separators. A path without one, or an empty path, gives the bare
// file name, which is then looked up in the current directory.
TEST(Definitions, TheFileLiesBesideTheProgram) {
  struct Case {
    const char* program;
    const char* path;
  } cases[] = {{"C:\\BBS\\KQFILCVT.EXE", "C:\\BBS\\KQFILCVT.DEF"},
               {"/usr/local/bin/kqfilcvt", "/usr/local/bin/KQFILCVT.DEF"},
               {"kqfilcvt", "KQFILCVT.DEF"},
               {"", "KQFILCVT.DEF"}};
  for (const Case& c : cases) EXPECT_EQ(definitionsPath(c.program), c.path) << c.program;
}

}  // namespace
}  // namespace kq::archconv

namespace kq::archconv {
namespace {

// The sample board's definitions, and the commented ones the package puts
// in /etc/kq-suite, whose comments stand after the Ctrl-Z line.
TEST(Definitions, TheShippedFilesReadAsTheySay) {
  struct Case {
    const char* file;
    // With NONE as the program, the options and the text file are still filled in, because an
    // empty header line would make the file Incomplete.
    const char* comment;
    std::vector<std::string> formats;
  } cases[] = {{"/examples/board/KQFILCVT.DEF", "KQZIPCMT -Z <C:\\COMMENT.TXT", {"ARC KQEXARC", "LZH KQEXLZH"}},
               {"/packaging/etc/KQFILCVT.DEF", "NONE -Z <C:\\COMMENT.TXT",
                {"ARC KQEXARC", "LZH KQEXLZH", "ZOO KQEXZOO"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    kq::testing::TestHost t;
    DefsResult r = readDefinitions(t.host(), std::string(KQ_SOURCE_DIR) + c.file);
    ASSERT_EQ(r.status, DefsStatus::Read);
    EXPECT_EQ(r.defs.uploadPrefix, "C:\\");
    EXPECT_EQ(r.defs.targetExtension, "ZIP");
    EXPECT_EQ(r.defs.recompressProgram + " " + r.defs.recompressOptions, "KQMKZIP -9");
    EXPECT_EQ(r.defs.commentProgram + " " + r.defs.commentOptions + " <" + r.defs.commentText, c.comment);
    std::vector<std::string> formats;
    // Program and options are joined without a blank, so the expected "ARC KQEXARC" also shows
    // that the options are empty.
    for (const SourceFormat& f : r.defs.formats) formats.push_back(f.extension + " " + f.program + f.options);
    EXPECT_EQ(formats, c.formats);
  }
}

}  // namespace
}  // namespace kq::archconv
