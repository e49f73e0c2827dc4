// KQFILCVT in-process: the conversion of an upload directory with the
// outside programs played by the fixture.
#include <gtest/gtest.h>

#include "archconv/kqfilcvt.h"
#include "archconv/tests/fixture.h"
#include "platform/exit.h"
#include "platform/testing/test_host.h"

namespace kq::archconv::testing {
namespace {

// Runs the converter against a temporary upload directory and compares its exit status, console
// text, program calls and resulting files with exact expectations. The plain fixture serves the
// tests of options and definitions; a derived one adds a nested archive, a file already in the
// target format and matching records. Fake programs log their calls in order, and hooks before
// packing or after unpacking let a test change the directory in mid-run. Many tests run the
// program twice on the same directory, because what one run leaves behind decides what the next
// may do. Call logs, console text and injected failures outlast a run, so they are cleared
// wherever a later check depends on them.
const std::string kTitle = "<CLS>KQ-BBS File Update Program.  Version 3.1A\n";
// Expected after a missing option, a definitions problem or an UPLOADS.DSC that cannot be opened.
// The messages that end in "Abort" or "Aborting." are expected without it, so a test must not
// append it to every failure.
const std::string kHelp =
    "KQFILCVT is used to convert files from one particular compression method\n"
    "to another, such as from ZIP to LZH, or ARC to ZOO, and so on.  The\n"
    "program depends on a file called KQFILCVT.DEF for most parameters.  See\n"
    "the KQ-BBS documentation for more information on that files contents.\n"
    "It operates on only one directory at a time, the DEFAULT or CURRENT\n"
    "directory.\n"
    "\n"
    "The syntax for invoking the program is as follows:\n"
    "   KQFILCVT option\n"
    "Where option is \"NONE\" to recompress without updating the UPLOADS.DSC file,\n"
    "                \"UPDATE\" when UPLOADS.DSC is to be processed, or\n"
    "                \"LABEL\" to add comments to ALL files in a given directory.\n";

// Packed DOS time and date. The time word holds hours, minutes and two-second units, so 13, 37 and
// 21 mean 13:37:42; the date word counts years from 1980, so 11, 4 and 2 mean 2 April 1991. The
// odd old value cannot be mistaken for the time at which the test wrote the file.
constexpr DosStamp kOld{static_cast<uint16_t>(13 << 11 | 37 << 5 | 21), static_cast<uint16_t>(11 << 9 | 4 << 5 | 2)};

TEST_F(Converting, WithoutAnOptionOrDefinitionsTheHelpTextEndsTheRun) {
  struct Case {
    const char* name;
    std::optional<std::string> defs;  // nullopt: no file
    std::optional<std::string> option;
    std::string out;
  };
  // One line short of the seven-line header, so the file can be opened but the header is
  // incomplete. That must give the reading error, not the message for a file that cannot be found.
  const std::string sixLines = "C:\\BBS\\\r\nZIP\r\nPACK\r\n-Q\r\nKQCMT\r\n-Z\r\n";
  const Case cases[] = {
      {"no option", standardDefs(), std::nullopt, kTitle + kHelp},
      {"no definitions file", std::nullopt, "NONE", kTitle + "<CLS>Can't find KQFILCVT.DEF.\n" + kHelp},
      {"empty definitions file", "", "UPDATE", kTitle + "<CLS>Error Reading KQFILCVT.DEF\n" + kHelp},
      {"six lines", sixLines, "NONE", kTitle + "<CLS>Error Reading KQFILCVT.DEF\n" + kHelp},
      {"a header line empty after cleaning", "C:\\BBS\\\r\nZIP\r\n\x01\x7f\r\n-Q\r\nKQCMT\r\n-Z\r\nC.TXT\r\n",
       "NONE", kTitle + "<CLS>Error Reading KQFILCVT.DEF\n" + kHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.console.out.clear();
    t.console.errors.clear();
    t.dir.write("UP/OLD.ARC", fakeArchive({{"A.TXT", "a"}}));
    // The cases share one directory, and the first leaves a valid definitions file behind. Without
    // the removal, the "no definitions file" case would find it and convert OLD.ARC.
    if (c.defs) writeDefs(*c.defs);
    else std::remove((t.dir / "bin/KQFILCVT.DEF").c_str());
    EXPECT_EQ(run(c.option), 1);
    EXPECT_EQ(t.console.out, c.out);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(listing(), std::vector<std::string>{"OLD.ARC"});
    // Standard error names the file read, or where none was found.
    if (c.option) {
      // Exactly one line is expected even when reading fails: the file is named before its content
      // is judged. The case without an option is left out of this check.
      ASSERT_EQ(t.console.errors.size(), 1u);
      EXPECT_NE(t.console.errors[0].find(c.defs ? "definitions read from" : "no definitions file"),
                std::string::npos)
          << t.console.errors[0];
    }
  }
}

// Nothing is written to bin/KQFILCVT.DEF here, so the directory from the environment is the only
// source the test provides. The file name there is in lower case, which the lookup must accept as
// well.
TEST_F(Converting, WithNothingBesideTheProgramTheDefinitionsComeFromKqDefDir) {
  t.dir.write("defs/kqfilcvt.def", standardDefs());
  t.env.set("KQ_DEF_DIR", t.dir / "defs");
  put("OLD.ARC", fakeArchive({{"A.TXT", "a"}}));
  EXPECT_EQ(run("NONE"), 0);
  EXPECT_EQ(unpacked("OLD.ZIP"), (Members{{"A.TXT", "a"}}));
}

// The sample of an upload directory: an ARC holding an LZH holding a text
// file, a ZIP that is already in the target format, and its records.
class UploadDirectory : public Converting {
 protected:
  // The inner archive is built first because its bytes become a member of the outer one. GAME.ARC
  // has the second record on purpose: an update that always wrote to the start of UPLOADS.DSC
  // would damage OTHER.ZIP's record and be noticed. The third record names a file that is not in
  // the directory and must survive unchanged.
  void SetUp() override {
    writeDefs(standardDefs());
    inner = fakeArchive({{"GAME.DOC", "how to play\r\n"}});
    outer = fakeArchive({{"GAME.LZH", inner}, {"README.TXT", "read me first\r\n"}});
    put("GAME.ARC", outer);
    put("OTHER.ZIP", fakeArchive({{"X.TXT", "x"}}));
    setStamp("GAME.ARC", kOld);
    dsc = uploadRecord("OTHER.ZIP", 99) + uploadRecord("GAME.ARC", static_cast<uint32_t>(outer.size())) +
          uploadRecord("NOTHERE.ARC", 1);
    t.dir.write("BBS/UPLOADS.DSC", dsc);
  }
  std::string inner, outer, dsc;
};

TEST_F(UploadDirectory, InnerArchivesAreConvertedFirstAndTheRecordFollows) {
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(t.console.out, kTitle + "\nUpdating Upload Description for GAME.ZIP\n");
  EXPECT_TRUE(diagnostics().empty());
  EXPECT_EQ(listing(), (std::vector<std::string>{"GAME.ZIP", "OTHER.ZIP"}));

  Members game = unpacked("GAME.ZIP");
  ASSERT_EQ(game.size(), 2u);
  EXPECT_EQ(game["README.TXT"], "read me first\r\n");
  EXPECT_EQ(readFake(game["GAME.ZIP"]), (Members{{"GAME.DOC", "how to play\r\n"}}));
  EXPECT_FALSE(game.count("GAME.LZH"));

  // Unpacked in the temporary directory, packed beside it, started
  // directly; ZIP, the target, is never unpacked; one comment, at depth 1,
  // with the base name.
  ASSERT_EQ(calls.size(), 5u);
  // The order shows the recursion: the outer archive is unpacked, the inner one is unpacked a
  // level deeper and packed again, and only then is the outer one packed. Packing the outer one
  // earlier would store GAME.LZH instead of GAME.ZIP.
  EXPECT_EQ(programs(), (std::vector<std::string>{"UNPACK in kqfilcvt.tmp",
                                                  "UNPACK in kqfilcvt.tmp/kqfilcvt.tmp",
                                                  "PACK in kqfilcvt.tmp", "PACK in .", "KQCMT in ."}));
  EXPECT_EQ(calls[0].tail, " -X ..\\GAME.ARC");
  EXPECT_EQ(calls[1].tail, " -L ..\\GAME.LZH");
  EXPECT_EQ(calls[2].tail, " -Q GAME kqfilcvt.tmp\\*.*");
  EXPECT_EQ(calls[3].tail, " -Q GAME kqfilcvt.tmp\\*.*");
  EXPECT_EQ(calls[4].tail, "KQCMT -Z GAME <C:\\BBS\\COMMENT.TXT");
  // The two counts add up to the five calls above. Only the comment goes through the command
  // processor, since its line redirects input with "<".
  ASSERT_EQ(t.process.programCalls.size(), 4u);
  EXPECT_EQ(t.process.shellCalls.size(), 1u);
  // Names found in the directory are outside text: one word each, quoted
  // for the command processor.
  EXPECT_TRUE(t.process.programCalls[0].line.pieces().back().outside);
  // The tail checked above reads ..\GAME.ARC, yet the last piece is the bare name. The program's
  // own prefix is therefore a separate piece, and only the name found in the directory is marked
  // as outside text.
  EXPECT_EQ(t.process.programCalls[0].line.pieces().back().text, "GAME.ARC");
  EXPECT_TRUE(t.process.shellCalls[0].line.pieces()[1].outside);

  // Starting from the original bytes makes the final comparison cover the whole file, so a stray
  // change to another record or to the uploader or description fails too.
  std::string expected = dsc;
  const std::string game_ = get("GAME.ZIP");
  // Offset 1195 is the start of the second record. The explicit length 9 keeps the closing zero
  // byte, which a plain C string conversion would drop; the old name also takes 9 bytes with its
  // zero, so nothing after it moves.
  expected.replace(1195, 9, std::string("GAME.ZIP\0", 9));
  // The size sits at byte 68 of the record, lowest byte first. A 300-byte archive would give 44,
  // 1, 0, 0, because the cast keeps just the low eight bits of each shifted value.
  for (int i = 0; i < 4; ++i) expected[1195 + 68 + i] = static_cast<char>(game_.size() >> (8 * i));
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), expected);

  DosStamp stamp = stampOf("GAME.ZIP");
  EXPECT_EQ(stamp.date, kOld.date);
  EXPECT_EQ(stamp.time, kOld.time);
}

// The word is matched without regard to case. An unknown word such as "whatever" is no error: it
// converts and leaves the records alone, just as NONE does. LABEL is the mode that converts
// nothing.
TEST_F(UploadDirectory, TheModeWordDecidesOverTheRecordsAndTheComments) {
  struct Case {
    const char* option;
    bool converted, updated;
  } cases[] = {{"update", true, true}, {"UpDaTe", true, true}, {"NONE", true, false},
               {"whatever", true, false}, {"", true, false}, {"label", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    put("GAME.ARC", outer);
    // A GAME.ZIP left by the case before would count as a taken name, and GAME.ARC would be passed
    // over instead of converted.
    std::remove((t.dir / "UP/GAME.ZIP").c_str());
    t.dir.write("BBS/UPLOADS.DSC", dsc);
    calls.clear();
    t.console.out.clear();
    EXPECT_EQ(run(c.option), 0);
    EXPECT_EQ(has("GAME.ZIP"), c.converted);
    EXPECT_EQ(has("GAME.ARC"), !c.converted);
    EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC") != dsc, c.updated);
    EXPECT_EQ(t.console.out.find("Updating") != std::string::npos, c.updated);
  }
}

TEST_F(UploadDirectory, AFileWithoutARecordIsConvertedAndTheRecordsStay) {
  // Near misses around GAME.ARC: one letter too many, one too few, and the right letters in lower
  // case. A record must match the whole name, case included, or it is left alone.
  t.dir.write("BBS/UPLOADS.DSC", uploadRecord("OTHER.ZIP", 99) + uploadRecord("GAME.ARCX", 1) +
                                      uploadRecord("GAME.AR", 1) + uploadRecord("game.arc", 1));
  const std::string before = t.dir.read("BBS/UPLOADS.DSC");
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_TRUE(has("GAME.ZIP"));
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), before);
  // The line announces the attempt, not a success: it appears although no record matched.
  EXPECT_NE(t.console.out.find("Updating Upload Description for GAME.ZIP"), std::string::npos);
}

TEST_F(UploadDirectory, AMissingUploadsFileEndsTheRunAfterThePacking) {
  std::remove((t.dir / "BBS/UPLOADS.DSC").c_str());
  EXPECT_EQ(run("UPDATE"), 1);
  EXPECT_EQ(t.console.out, kTitle + "\nUpdating Upload Description for GAME.ZIP\n<CLS>Unable to Open C:\\BBS\\UPLOADS.DSC\n" + kHelp);
  EXPECT_TRUE(has("GAME.ZIP"));
  EXPECT_FALSE(has("GAME.ARC"));
  // Once the file is there, the next run finishes the record and the stamp.
  t.dir.write("BBS/UPLOADS.DSC", dsc);
  // Emptied so that the list below shows the second run alone. That run needs neither UNPACK nor
  // PACK, since the new archive is already complete; it starts again at the comment and goes on to
  // the record and the stamp.
  calls.clear();
  t.console.out.clear();
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC").substr(1195, 9), std::string("GAME.ZIP\0", 9));
  EXPECT_EQ(stampOf("GAME.ZIP").date, kOld.date);
  EXPECT_EQ(programs(), std::vector<std::string>{"KQCMT in ."});
  EXPECT_FALSE(has("kqfilcvt-resume"));
  EXPECT_FALSE(has("kqfilcvt.tmp"));
}

// Conversion goes three levels deep: L1, L2 and L3 become ZIP, while L4.ARC keeps its name and its
// exact bytes inside L3.ZIP.
TEST_F(UploadDirectory, AFourthLevelStaysUnconvertedInsideItsContainer) {
  const std::string l4 = fakeArchive({{"DEEP.TXT", "deep"}});
  const std::string l3 = fakeArchive({{"L4.ARC", l4}});
  const std::string l2 = fakeArchive({{"L3.LZH", l3}});
  put("L1.ARC", fakeArchive({{"L2.ARC", l2}}));
  EXPECT_EQ(run("NONE"), 0);
  Members m1 = unpacked("L1.ZIP");
  ASSERT_TRUE(m1.count("L2.ZIP"));
  // An unreadable archive turns into an empty map, so the next assertion fails cleanly instead of
  // an empty optional being dereferenced.
  Members m2 = readFake(m1["L2.ZIP"]).value_or(Members{});
  ASSERT_TRUE(m2.count("L3.ZIP"));
  Members m3 = readFake(m2["L3.ZIP"]).value_or(Members{});
  EXPECT_EQ(m3, (Members{{"L4.ARC", l4}}));
}

TEST_F(UploadDirectory, FailuresEndTheRunAndKeepTheUpload) {
  struct Case {
    const char* name;
    std::string program;  // the program that fails
    std::optional<int> result;
    std::string message;
    bool packNothing = false, packEmpty = false;
  };
  // A result of nullopt stands for a program that could not be started. The last two cases let
  // PACK end with 0 and spoil its output instead, so an exit status of 0 alone must not count as
  // success; otherwise the upload would be deleted with nothing to replace it.
  const Case cases[] = {
      {"decompress ends with 1", "UNPACK", 1, "Failure running UNPACK for decompress - Abort"},
      {"decompress cannot start", "UNPACK", std::nullopt, "Failure running UNPACK for decompress - Abort"},
      {"recompress ends with 2", "PACK", 2, "Failure running PACK for recompress - Abort"},
      {"recompress makes nothing", "", 0, "Failure running PACK for recompress - Abort", true},
      {"recompress makes an empty file", "", 0, "Failure running PACK for recompress - Abort", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    // The result applies to each call of that program. A failing PACK is thus met first at the
    // inner GAME.LZH, before the outer archive is packed at all.
    if (!c.program.empty()) results[c.program] = c.result;
    packNothing = c.packNothing;
    packEmpty = c.packEmpty;
    t.console.out.clear();
    EXPECT_EQ(run("UPDATE"), 1);
    EXPECT_EQ(t.console.out, kTitle + c.message);
    EXPECT_EQ(get("GAME.ARC"), outer);
    EXPECT_FALSE(has("GAME.ZIP"));
    // No resume note may remain, because no new archive was finished and the next run has to begin
    // again from GAME.ARC.
    EXPECT_FALSE(has("kqfilcvt-resume"));
    EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), dsc);
  }
  // Nothing of the failed runs is mixed into the next one.
  results.clear();
  packNothing = packEmpty = false;
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(unpacked("GAME.ZIP").size(), 2u);
  EXPECT_FALSE(has("kqfilcvt.tmp"));
}

TEST_F(UploadDirectory, AnArchiveThatCannotBeOpenedEndsTheRun) {
  // Passes calls on to the real file system but denies one file name, which a test can change
  // between runs.
  class Refusing : public kq::testing::ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // Refused in the upload directory only: GAME.LZH inside becomes a
    // GAME.ZIP of its own.
    OpenResult open(std::string_view p, OpenMode m) override {
      if (p == refused && inner_.currentDir().ends_with("/UP")) return {nullptr, FileError::NoPermission};
      return inner_.open(p, m);
    }
    std::string refused;
  } refusing(t.host().fs);
  Host host{t.env, refusing, t.clock, t.console, t.process, t.machine, t.host().paths};
  // The fixture's run() is not used here, since the program needs the host with the wrapped file
  // system; the test therefore enters the upload directory itself.
  ASSERT_EQ(refusing.changeDir(t.dir / "UP"), FileError::None);
  // The order matters. Refusing GAME.ARC stops the first run before anything changes, so the
  // second can still convert it and then fail on GAME.ZIP when the stamp is due.
  for (const char* name : {"GAME.ARC", "GAME.ZIP"}) {
    SCOPED_TRACE(name);
    refusing.refused = name;
    t.console.out.clear();
    EXPECT_EQ(kq::testing::runProgram(kq::archconv::run, host, {t.dir / "bin/kqfilcvt", "NONE"}), 1);
    EXPECT_EQ(t.console.out, kTitle + "Weird Error here... Aborting.\n");
  }
  // The new archive was made before its stamp could be given: the old one
  // is gone, and the next run gives the stamp.
  EXPECT_FALSE(has("GAME.ARC"));
  refusing.refused.clear();
  EXPECT_EQ(kq::testing::runProgram(kq::archconv::run, host, {t.dir / "bin/kqfilcvt", "NONE"}), 0);
  EXPECT_EQ(stampOf("GAME.ZIP").date, kOld.date);
}

TEST_F(UploadDirectory, ADamagedArchiveEndsTheRunWithTheDecompressFailure) {
  // The extension alone selects a file for conversion; the content is not examined until UNPACK
  // rejects it.
  put("BAD.ARC", "garbage with a known extension");
  EXPECT_EQ(run("NONE"), 1);
  EXPECT_EQ(t.console.out, kTitle + "Failure running UNPACK for decompress - Abort");
  EXPECT_EQ(get("BAD.ARC"), "garbage with a known extension");
}

TEST_F(UploadDirectory, AFailingCommentLeavesTheNewArchiveForTheNextRunToFinish) {
  results["KQCMT"] = 3;
  EXPECT_EQ(run("UPDATE"), 1);
  // There is no "Updating" line, which shows that the comment comes before the record. The old
  // archive is already gone at this point, so the next run must carry on from GAME.ZIP.
  EXPECT_EQ(t.console.out, kTitle + "Failure running KQCMT for comment - Abort");
  EXPECT_TRUE(has("GAME.ZIP"));
  EXPECT_FALSE(has("GAME.ARC"));
  results.clear();
  calls.clear();
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(programs(), std::vector<std::string>{"KQCMT in ."});
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC").substr(1195, 9), std::string("GAME.ZIP\0", 9));
  EXPECT_EQ(stampOf("GAME.ZIP").time, kOld.time);
}

TEST_F(UploadDirectory, ARunStoppedWhilePackingIsDoneAgainFromTheOldArchive) {
  // The packing program has written part of GAME.ZIP when the run stops.
  beforePack = [this] {
    // The inner archive is packed inside kqfilcvt.tmp, the outer one in the upload directory
    // itself. This check lets the inner packing finish and stops the run at the outer one.
    if (calls.back().dir != ".") return;
    // The header promises 40 bytes for README.TXT but only six follow, as in a file cut off while
    // being written. The next run must replace this remnant and not take it for a caller's upload
    // under the same name.
    put("GAME.ZIP", "KQFAKE\nREADME.TXT\n40\ncut sh");
    throw ProgramExit{137};
  };
  EXPECT_EQ(run("UPDATE"), 137);
  EXPECT_EQ(get("GAME.ARC"), outer);
  beforePack = nullptr;
  calls.clear();
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"GAME.ZIP", "OTHER.ZIP"}));
  EXPECT_EQ(unpacked("GAME.ZIP").size(), 2u);
  // Starting with UNPACK proves that the work was redone from GAME.ARC and the partial archive was
  // not completed.
  EXPECT_EQ(calls.front().program, "UNPACK");
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC").substr(1195, 9), std::string("GAME.ZIP\0", 9));

  // A note that cannot be read tells nothing: it goes, with a line.
  put("kqfilcvt-resume", "garbage");
  t.console.errors.clear();
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_FALSE(has("kqfilcvt-resume"));
  EXPECT_EQ(diagnostics().size(), 1u);
}

TEST_F(UploadDirectory, AnArchiveWhoseNewNameIsTakenIsPassedOver) {
  // In lower case on purpose: DOS names ignore case, so this file already occupies GAME.ZIP
  // although the host could hold both. Passing over is no failure, and it happens before any
  // program is started.
  put("game.zip", "another upload of the same base name");
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(get("GAME.ARC"), outer);
  EXPECT_EQ(get("game.zip"), "another upload of the same base name");
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_NE(diagnostics()[0].find("GAME.ARC passed over"), std::string::npos) << diagnostics()[0];
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), dsc);
}

// Callers upload while the converter runs: a GAME.ZIP that arrives while
// GAME.ARC is unpacked is theirs, and the packing must neither replace it
// nor take it back when it fails to make its own.
TEST_F(UploadDirectory, ANewNameTakenWhileTheArchiveIsUnpackedPassesTheArchiveOver) {
  // The upload arrives after the first look at the name but before the outer packing, so the name
  // must be checked again just before PACK. The directory test limits this to the unpacking of
  // GAME.ARC itself.
  afterUnpack = [this] {
    if (calls.back().dir == "kqfilcvt.tmp") put("GAME.ZIP", "a caller's upload, arrived meanwhile");
  };
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_EQ(get("GAME.ZIP"), "a caller's upload, arrived meanwhile");
  EXPECT_EQ(get("GAME.ARC"), outer);
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), dsc);
  EXPECT_EQ(listing(), (std::vector<std::string>{"GAME.ARC", "GAME.ZIP", "OTHER.ZIP"}));
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_NE(diagnostics()[0].find("GAME.ARC passed over"), std::string::npos) << diagnostics()[0];
}

TEST_F(UploadDirectory, ALeftOverTemporaryDirectoryIsEmptiedBeforeUse) {
  t.dir.write("UP/kqfilcvt.tmp/STALE.TXT", "from a run that was stopped");
  // A file in a subdirectory requires the cleaning to go below the top level. The member count of
  // 2 further down would reveal either leftover in the new archive.
  t.dir.write("UP/kqfilcvt.tmp/sub/DEEP.TXT", "also stale");
  EXPECT_EQ(run("NONE"), 0);
  Members game = unpacked("GAME.ZIP");
  EXPECT_FALSE(game.count("STALE.TXT"));
  EXPECT_EQ(game.size(), 2u);
  EXPECT_FALSE(has("kqfilcvt.tmp"));
}

TEST_F(UploadDirectory, LinksFromAnArchiveAreRemovedBeforeThePacking) {
  t.dir.write("SECRET", "the shadow file");
  afterUnpack = [this] {
    // The hook runs in the directory just unpacked into, so the links land among the members.
    // EVIL.LZH also carries a source extension and would be picked for conversion if links were
    // followed.
    ASSERT_EQ(::symlink((t.dir / "SECRET").c_str(), "SHADOW.TXT"), 0);
    ASSERT_EQ(::symlink((t.dir / "SECRET").c_str(), "EVIL.LZH"), 0);
  };
  EXPECT_EQ(run("NONE"), 0);
  for (const auto& [name, bytes] : unpacked("GAME.ZIP")) {
    // The fake format stores members uncompressed, so this search also reaches into the GAME.ZIP
    // nested inside.
    EXPECT_EQ(bytes.find("shadow"), std::string::npos) << name;
    EXPECT_NE(name, "SHADOW.TXT");
  }
  EXPECT_EQ(t.dir.read("SECRET"), "the shadow file");
  // One line for each link, of the outer archive and of the inner one.
  EXPECT_EQ(diagnostics().size(), 4u);
}

// A host name may hold what a DOS name cannot; as a DOS path such a name
// would lead to another file (C:X.LZH is X.LZH at the drive's root). What an
// unpacker left under such a name stays unconverted in its container.
TEST_F(UploadDirectory, ANameNoDosPathCanNameIsPassedOver) {
  const std::string planted = fakeArchive({{"P.TXT", "planted"}});
  t.dir.write("X.LZH", "the drive root's own file");
  afterUnpack = [&] {
    // Plants the file once, beside the outer archive's members, and not again when GAME.LZH is
    // unpacked.
    if (calls.back().dir != "kqfilcvt.tmp") return;
    t.dir.write("UP/kqfilcvt.tmp/C:X.LZH", planted);
  };
  EXPECT_EQ(run("NONE"), 0);
  EXPECT_EQ(t.dir.read("X.LZH"), "the drive root's own file");
  EXPECT_FALSE(t.dir.exists("X.ZIP"));
  Members game = unpacked("GAME.ZIP");
  EXPECT_EQ(game["C:X.LZH"], planted);
  EXPECT_EQ(diagnostics().size(), 1u);
}

TEST_F(UploadDirectory, AnArchiveHoldingItsOwnTemporaryDirectoryKeepsItsInsideAsItIs) {
  bool outerOnly = true;  // only the outer archive holds the directory
  afterUnpack = [&] {
    if (outerOnly) {
      // Upper case here and lower case in the converter are the same name to DOS, so the inner
      // conversion finds its temporary directory already present as archive content. Emptying it
      // for use would destroy a member of the upload.
      ASSERT_EQ(::mkdir("KQFILCVT.TMP", 0755), 0);
    }
    outerOnly = false;
  };
  EXPECT_EQ(run("NONE"), 0);
  // The inner LZH is not converted: its temporary directory would be the
  // archive's own.
  EXPECT_TRUE(unpacked("GAME.ZIP").count("GAME.LZH"));
  EXPECT_EQ(diagnostics().size(), 1u);
}

TEST_F(UploadDirectory, ADefinitionsFileWithoutEntriesStillMakesAndRemovesTheTemporaryDirectory) {
  // Records directory creation and removal in order and passes both on, so the run behaves as
  // usual.
  class Watching : public kq::testing::ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    FileError makeDir(std::string_view p) override {
      log.push_back("make " + std::string(p));
      return inner_.makeDir(p);
    }
    FileError removeDir(std::string_view p) override {
      log.push_back("remove " + std::string(p));
      return inner_.removeDir(p);
    }
    std::vector<std::string> log;
  } watching(t.host().fs);
  Host host{t.env, watching, t.clock, t.console, t.process, t.machine, t.host().paths};
  // Only the seven header lines, with no source format after them, so ARC is not a known extension
  // and GAME.ARC stays.
  writeDefs("C:\\BBS\\\r\nZIP\r\nPACK\r\n-Q\r\nKQCMT\r\n-Z\r\nC:\\BBS\\COMMENT.TXT\r\n");
  ASSERT_EQ(watching.changeDir(t.dir / "UP"), FileError::None);
  EXPECT_EQ(kq::testing::runProgram(kq::archconv::run, host, {t.dir / "bin/kqfilcvt", "UPDATE"}), 0);
  EXPECT_EQ(watching.log, (std::vector<std::string>{"make kqfilcvt.tmp", "remove kqfilcvt.tmp"}));
  EXPECT_EQ(get("GAME.ARC"), outer);
  EXPECT_TRUE(calls.empty());
}

TEST_F(UploadDirectory, ASecondRunFindsNothingLeftToConvert) {
  EXPECT_EQ(run("UPDATE"), 0);
  const std::string zip = get("GAME.ZIP");
  const std::string records = t.dir.read("BBS/UPLOADS.DSC");
  // The comment program must stay silent too: a finished conversion leaves nothing that would make
  // the next run repeat its last steps.
  calls.clear();
  EXPECT_EQ(run("UPDATE"), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(get("GAME.ZIP"), zip);
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), records);
}

TEST_F(UploadDirectory, LabelModeCommentsEveryTargetArchiveByItsFullNameAndKeepsItsStamp) {
  put("NEW.ZIP", fakeArchive({{"N.TXT", "n"}}));
  setStamp("NEW.ZIP", kOld);
  setStamp("OTHER.ZIP", kOld);
  EXPECT_EQ(run("LABEL"), 0);
  EXPECT_EQ(programs(), (std::vector<std::string>{"KQCMT in .", "KQCMT in ."}));
  // LABEL passes the name with its extension, while the comment after a conversion gets the base
  // name GAME.
  EXPECT_EQ(calls[0].tail, "KQCMT -Z NEW.ZIP <C:\\BBS\\COMMENT.TXT");
  EXPECT_EQ(calls[1].tail, "KQCMT -Z OTHER.ZIP <C:\\BBS\\COMMENT.TXT");
  EXPECT_EQ(stampOf("NEW.ZIP").date, kOld.date);
  EXPECT_EQ(get("GAME.ARC"), outer);
  EXPECT_EQ(t.dir.read("BBS/UPLOADS.DSC"), dsc);

  results["KQCMT"] = 1;
  calls.clear();
  t.console.out.clear();
  EXPECT_EQ(run("LABEL"), 1);
  EXPECT_EQ(t.console.out, kTitle + "Failure running KQCMT for comment - Abort");
}

TEST_F(UploadDirectory, ACommentProgramOfNoneRunsNothing) {
  // "none" in lower case must switch comments off as well. ARC is the only source format listed,
  // so GAME.LZH stays as it is and a single UNPACK is expected.
  writeDefs("C:\\BBS\\\r\nZIP\r\nPACK\r\n-Q\r\nnone\r\n-Z\r\nC:\\BBS\\COMMENT.TXT\r\nARC\r\nUNPACK\r\n-X\r\n");
  EXPECT_EQ(run("NONE"), 0);
  EXPECT_EQ(programs(), (std::vector<std::string>{"UNPACK in kqfilcvt.tmp", "PACK in ."}));
  calls.clear();
  EXPECT_EQ(run("LABEL"), 0);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kq::archconv::testing
