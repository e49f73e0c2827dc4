// The unpack run: mail bundles through their archivers, then the packet
// passes over *.PKT and *.OUT.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mailproc/tests/toss_board.h"
#include "platform/testing/fault_fs.h"
#include "mailproc/tosser.h"

namespace kq::mail::testing {
namespace {

// The meaning of each line lies in its position. The second is the inbound directory, and the
// fifth to ninth are the commands for PK, ARC, ZOO and LZH bundles and for whatever is none of
// these. Some tests below end the list after the fifth line.
const std::string kCommands =
    "C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\nKQUNZIP\r\nKQUNARC\r\nKQUNZOO\r\nKQUNLZH\r\nKQUNPACK\r\n";


TEST(Unpack, BundlesGoToTheArchiverTheirFirstBytesName) {
  Board b;
  b.definitions(kCommands);
  // The extension says only that a file is a bundle. Which archiver runs is decided by the first
  // bytes, here 1A.
  b.inbound("A.MO0", std::string("\x1A\x08rest", 6));  // ARC, whatever the name says
  b.inbound("B.TU1", "PK\x03\x04....");
  b.inbound("C.WE2", "ZOO 2.10 Archive");
  // The length is given because the second byte is a NUL, where a plain literal would end. With
  // it, "lh" stands at offsets 3 and 4, as in H.MO7.
  b.inbound("D.TH3", std::string("\x1F\x00-lh5-", 7));
  b.inbound("E.FR4", "something else");
  // A bundle with no known mark goes to the last command. So does the empty F.SA5, which has no
  // bytes to look at, while the two bytes of G.SU6 are enough for PK.
  b.inbound("F.SA5", "");
  b.inbound("G.SU6", "PK");
  b.inbound("H.MO7", "xxxlh");  // "lh" at bytes 3 and 4
  // Has the mark of a bundle but not the extension of a weekday, so no search finds it and it is
  // missing from the expected calls.
  b.inbound("NOT.BUNDLE", "PK");
  ASSERT_EQ(b.kqmail({"-U"}), 0) << b.out();
  std::vector<std::string> got;
  for (const auto& call : b.t.process.shellCalls) got.push_back(call.text);
  // The order is that of the weekday searches and then of the names: H.MO7 runs before B.TU1
  // because both MO files belong to the first search.
  const std::vector<std::string> expected = {
      "KQUNARC C:\\IN\\A.MO0", "KQUNLZH C:\\IN\\H.MO7", "KQUNZIP C:\\IN\\B.TU1",
      "KQUNZOO C:\\IN\\C.WE2", "KQUNLZH C:\\IN\\D.TH3", "KQUNPACK C:\\IN\\E.FR4",
      "KQUNPACK C:\\IN\\F.SA5", "KQUNZIP C:\\IN\\G.SU6"};
  EXPECT_EQ(got, expected);
  const std::string searches =
      "Searching for C:\\IN\\*.MO*\nSearching for C:\\IN\\*.TU*\nSearching for C:\\IN\\*.WE*\n"
      "Searching for C:\\IN\\*.TH*\nSearching for C:\\IN\\*.FR*\nSearching for C:\\IN\\*.SA*\n"
      "Searching for C:\\IN\\*.SU*\n";
  // The seven lines are looked for as one piece, so output of any other kind between two searches
  // would fail the test.
  EXPECT_NE(b.out().find(searches), std::string::npos) << b.out();
  // Without -D every bundle stays.
  for (const char* name : {"A.MO0", "B.TU1", "E.FR4"}) EXPECT_TRUE(b.inInbound(name));
}

TEST(Unpack, ReceivedNamesReachTheShellOnlyAsOutsideText) {
  Board b;
  b.definitions(kCommands);
  // Blank, semicolon, backquotes, $( ) and both kinds of quote: characters that a shell would act
  // on if the name reached it unquoted.
  const std::string name = "a b;touch x`id`$(id)'q\".MO1";
  b.inbound(name, "PK");
  ASSERT_EQ(b.kqmail({"-U"}), 0);
  ASSERT_EQ(b.t.process.shellCalls.size(), 1u);
  const auto& pieces = b.t.process.shellCalls[0].line.pieces();
  ASSERT_FALSE(pieces.empty());
  std::string operatorText;
  // Joins what counts as the operator's own text. It must be the configured command and one blank;
  // any character of the received name in it would be passed on as shell syntax.
  for (const auto& p : pieces)
    if (!p.outside) operatorText += p.text;
  EXPECT_EQ(operatorText, "KQUNZIP ");
  EXPECT_TRUE(pieces.back().outside);
  EXPECT_EQ(pieces.back().text, "C:\\IN\\" + name);
}

TEST(Unpack, BundleDeletion) {
  struct Case {
    const char* name;
    std::string zipCommand;
    bool deleteOption;
    int status;
    // True when the shell was called at all. A command that cannot start (status -1) still counts
    // as a call, unlike NONE or a blank command, for which no call is made.
    bool ran;
    bool stays;
  };
  // The bundle goes only when all three hold: -D was given, a command was run and it returned 0.
  // Each case after the first breaks one of them.
  const Case cases[] = {
      {"deleted after status 0", "KQUNZIP", true, 0, true, false},
      {"kept after status 1", "KQUNZIP", true, 1, true, true},
      {"kept when the command cannot start", "KQUNZIP", true, -1, true, true},
      {"kept without -D", "KQUNZIP", false, 0, true, true},
      {"NONE runs nothing and keeps the bundle", "NONE", true, 0, false, true},
      // An empty line keeps its line end as the value: still no command.
      {"an empty command runs nothing", "", true, 0, false, true},
      {"a blank command runs nothing", "   ", true, 0, false, true},
  };
  for (const auto& c : cases) {
    Board b;
    // The command under test stands in the fifth line, and the PK at the start of the bundle
    // selects it.
    b.definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\n" + c.zipCommand + "\r\n");
    b.inbound("0000FFFF.MO1", "PK\x03\x04");
    const int status = c.status;
    b.t.process.onShell = [status](const CommandLine&) { return status; };
    std::vector<std::string> args = {"-U"};
    if (c.deleteOption) args.push_back("-D");
    ASSERT_EQ(b.kqmail(args), 0) << c.name;
    EXPECT_EQ(b.t.process.shellCalls.size(), c.ran ? 1u : 0u) << c.name;
    EXPECT_EQ(b.inInbound("0000FFFF.MO1"), c.stays) << c.name;
  }
}

// The archiver runs in a staging directory of the run's own inside the
// inbound directory; what it leaves there comes into the inbound directory
// all at once, and the staging directory goes.
TEST(Unpack, ArchiversRunInTheInboundDirectoryAndPacketsTheyLeaveAreTossed) {
  Board b;
  b.definitions(kCommands);
  b.inbound("0000FFFF.TH0", "PK\x03\x04");
  const std::string pkt = packet({message("AREA:FIDONET\rfrom the bundle\r")});
  std::string cwdDuringRun;
  b.t.process.onShell = [&](const CommandLine&) {
    cwdDuringRun = b.host().fs.currentDir();
    // The relative name is resolved by the process itself, so the run must really change its
    // directory and not just keep a note of it. The temporary stream closes at the end of this
    // statement, so the packet is complete before the archiver returns.
    std::ofstream("UNPACKED.PKT", std::ios::binary) << pkt;  // into the current directory
    return 0;
  };
  const std::string before = b.host().fs.currentDir();
  ASSERT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  EXPECT_EQ(cwdDuringRun, *b.host().fs.hostPath("C:\\IN") + "/.KQUNPK0000");
  // The run has to go back to where it was, since relative paths used later would otherwise point
  // into a directory that is gone.
  EXPECT_EQ(b.host().fs.currentDir(), before);
  EXPECT_FALSE(b.inInbound(".KQUNPK0000"));
  EXPECT_FALSE(b.inInbound("0000FFFF.TH0"));
  // The packet was moved to the inbound directory, tossed in the same run and then deleted like a
  // received one.
  EXPECT_FALSE(b.inInbound("UNPACKED.PKT"));
  ASSERT_EQ(b.section(1).messages.size(), 1u);
  EXPECT_EQ(b.section(1).messages[0].body, "\rfrom the bundle\r");
}

// An archiver that fails part way through (a damaged member) may have left
// some packets. With -D the bundle stays for the next run, which unpacks it
// whole again: had the first run tossed what it found, that mail would be
// filed twice.
TEST(Unpack, WhatAFailedArchiverLeftIsNotTossedWhileItsBundleStays) {
  Board b;
  b.definitions(kCommands);
  b.inbound("0000FFFF.TH0", "PK\x03\x04");
  const std::string pkt = packet({message("AREA:FIDONET\ronce only\r")});
  // Captured by reference below, so that setting it to 0 lets the same archiver succeed in the
  // second run.
  int status = 1;
  b.t.process.onShell = [&](const CommandLine&) {
    std::ofstream("UNPACKED.PKT", std::ios::binary) << pkt;
    return status;
  };
  ASSERT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  EXPECT_TRUE(b.inInbound("0000FFFF.TH0"));
  // The partial packet must be in neither place: not moved to the inbound directory and not left
  // in the staging directory, where it could be picked up later.
  EXPECT_FALSE(b.inInbound("UNPACKED.PKT"));
  EXPECT_FALSE(b.inInbound(".KQUNPK0000"));
  EXPECT_TRUE(b.section(1).messages.empty());
  bool named = false;
  // The sysop is told which bundle failed; a message without its name would not do.
  for (const auto& e : b.t.console.errors) named |= e.find("0000FFFF.TH0") != std::string::npos;
  EXPECT_TRUE(named);

  status = 0;
  ASSERT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  EXPECT_FALSE(b.inInbound("0000FFFF.TH0"));
  // One message after both runs. Two would mean that the first run had filed the packet as well.
  ASSERT_EQ(b.section(1).messages.size(), 1u);
  EXPECT_EQ(b.section(1).messages[0].body, "\ronce only\r");
}

TEST(Unpack, NoArchiverRunsWhenTheInboundDirectoryCannotBeEntered) {
  Board b;
  b.definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\NOWHERE\r\nNONE\r\nKQZIP\r\nKQUNZIP\r\n");
  // Nor does the run end as if it had found nothing to do.
  ASSERT_EQ(b.kqmail({"-U", "-D"}), 2) << b.out();
  EXPECT_TRUE(b.t.process.shellCalls.empty());
  ASSERT_FALSE(b.problems().empty());
  EXPECT_NE(b.problems()[0].find("C:\\NOWHERE"), std::string::npos) << b.problems()[0];
  // The last of the seven searches was still printed, so the run went through the whole list
  // before it ended with code 2.
  EXPECT_NE(b.out().find("Searching for C:\\NOWHERE\\*.SU*\n"), std::string::npos);
}

TEST(Unpack, RealShellGetsTheReceivedNameAsOneQuotedWord) {
  Board b;
  const std::string argsFile = b.t.dir / "args.txt";
  b.t.dir.write("tools/unpk", "#!/bin/sh\npwd > " + argsFile + "\nfor a in \"$@\"; do echo \"[$a]\" >> " +
                                  argsFile + "; done\n");
  ::chmod((b.t.dir / "tools/unpk").c_str(), 0755);
  b.t.env.set("PATH", b.t.dir / "tools" + ":/usr/bin:/bin");
  // This test needs a real shell, because the recording runner used elsewhere never interprets the
  // command line.
  PosixProcessRunner shell(b.t.env, b.host().paths, b.host().fs);
  Host& t = b.host();
  // The same host in every part but the process runner.
  Host host{t.env, t.fs, t.clock, t.console, shell, t.machine, t.paths};
  b.definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\nUNPK\r\n");
  const std::string name = "a b;touch pwned1`touch pwned2`$(touch pwned3).MO1";
  b.inbound(name, "PK");
  std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U"};
  ASSERT_EQ(kq::testing::runProgram(run, host, args), 0) << b.out();
  ASSERT_TRUE(b.t.dir.exists("args.txt"));
  // Compares the whole file, so the directory, the number of arguments and each character of the
  // name must be right.
  EXPECT_EQ(b.t.dir.read("args.txt"), b.t.dir / "IN/.KQUNPK0000" + "\n[" + b.t.dir / "IN/" + name + "]\n");
  // These files would exist if the shell had carried out one of the touch commands in the name.
  for (const char* file : {"pwned1", "pwned2", "pwned3", "IN/pwned1", "IN/pwned2", "IN/pwned3"})
    EXPECT_FALSE(b.t.dir.exists(file)) << file;
}

TEST(Unpack, BothPacketPassesTossAndDeleteAndCountTogether) {
  Board b;
  // The net is shown as a signed 16-bit number: 65535 - 65536 = -1, as the expected output below
  // has it.
  PacketHeader h = samplePacketHeader(65535, 7, 100, 5);
  h.day = 3;
  // Printed as it is stored, without adding one: 11 appears as 11 in the date line.
  h.month = 11;
  h.year = 1993;
  h.hour = 9;
  h.minute = 5;
  h.second = 0;
  // Its name sorts before that of the .PKT file, so the order checked below can come only from the
  // order of the two passes.
  b.inbound("0000AAAA.OUT", buildPacket(h, {message("AREA:FIDONET\r1\r"), message("net\r")}));
  b.inbound("0000BBBB.PKT", packet({message("AREA:LOCALECHO\r2\r")}));
  ASSERT_EQ(b.unpack(), 0);
  const std::string out = b.out();
  const std::string pktShown =
      "\nPacket:      C:\\IN\\0000BBBB.PKT\nFrom:        Net 100, Node 7\n"
      "Destination: Net 100, Node 5\nAssembled:   21/04/1991  14:03:07";
  const std::string outShown =
      "\nPacket:      C:\\IN\\0000AAAA.OUT\nFrom:        Net -1, Node 7\n"
      "Destination: Net 100, Node 5\nAssembled:   03/11/1993  09:05:00";
  const auto p = out.find(pktShown), o = out.find(outShown);
  ASSERT_NE(p, std::string::npos) << out;
  ASSERT_NE(o, std::string::npos) << out;
  EXPECT_LT(p, o);  // *.PKT before *.OUT
  // One total for both passes, 1 + 2 = 3, printed once at the end and not after each pass.
  EXPECT_NE(out.find("Highest Msg Nbr: 1\nTotal Messages Processed:  3\n\nKQMAIL Completion.\n"), std::string::npos) << out;
  EXPECT_FALSE(b.inInbound("0000AAAA.OUT"));
  EXPECT_FALSE(b.inInbound("0000BBBB.PKT"));
  EXPECT_EQ(b.section(1).messages.size(), 1u);
  EXPECT_EQ(b.section(2).messages.size(), 1u);
  EXPECT_EQ(b.section(3).messages.size(), 1u);
}

TEST(Unpack, InboundPathWithBackslashAndLowerCaseNames) {
  Board b;
  b.inbound("lower.pkt", packet({message("AREA:FIDONET\rx\r")}));
  // The path is put in capitals and its last backslash is not doubled when the pattern is added.
  // The name found on disk keeps its lower case in the output, though the pattern is *.PKT.
  ASSERT_EQ(b.kqmail({"-U", "-CC:\\BBS\\KQ-BBS.CFG", "-Ic:\\in\\"}), 0) << b.out();
  EXPECT_NE(b.out().find("Searching for C:\\IN\\*.MO*\n"), std::string::npos);
  EXPECT_NE(b.out().find("Packet:      C:\\IN\\lower.pkt\n"), std::string::npos) << b.out();
  EXPECT_FALSE(b.inInbound("lower.pkt"));
  EXPECT_EQ(b.section(1).messages.size(), 1u);
}

// Yields under DoubleDOS (INT 21h AX=EE03h), counted per run.
int doubleDosYields(Board& b, int multitaskerSwitch) {
  b.t.dir.write("BBS/KQ-BBS.CFG", configText({"FIDONET", "NETMAIL"}, multitaskerSwitch));
  // Answers the calls by which the program looks for a multitasker. AX=2B01h is DOS's call for
  // setting the date, where FFh in AL means that it was refused.
  b.t.machine.answer = [](uint8_t number, Regs& r) {
    if (number == 0x21 && r.ah() == 0xE4) r.setAl(1);  // DoubleDOS is present
    if (number == 0x21 && r.ax == 0x2B01) r.setAl(0xFF);
  };
  b.inbound("A.PKT", packet({message("AREA:FIDONET\r1\r"), message("AREA:FIDONET\r2\r")}));
  EXPECT_EQ(b.unpack(), 0);
  int yields = 0;
  for (const auto& c : b.t.machine.calls)
    if (c.number == 0x21 && c.in.ax == 0xEE03) ++yields;
  return yields;
}

// A packet that is gone by the time it would be opened was tossed by another
// run: it is passed over, and the run goes on.
TEST(Unpack, APacketGoneBeforeItIsOpenedIsPassedOver) {
  Board b;
  b.t.dir.write("BBS/KQ-BBS.CFG", configText({"FIDONET", "NETMAIL"}, 1));
  b.inbound("A.PKT", packet({message("AREA:FIDONET\r1\r")}));
  b.inbound("B.PKT", packet({message("AREA:FIDONET\r2\r")}));
  b.inbound("C.PKT", packet({message("AREA:FIDONET\r3\r")}));
  // Under DoubleDOS: once A.PKT is gone, B.PKT vanishes before it is opened.
  b.t.machine.answer = [&](uint8_t number, Regs& r) {
    if (number == 0x21 && r.ah() == 0xE4) r.setAl(1);
    if (number == 0x21 && r.ax == 0x2B01) r.setAl(0xFF);
    // Runs again on later calls, which does no harm: remove on a missing file returns false and
    // does not throw.
    if (!b.inInbound("A.PKT")) std::filesystem::remove(b.t.dir / "IN/B.PKT");
  };
  EXPECT_EQ(b.unpack(), 0) << b.out();
  EXPECT_EQ(b.out().find("Unable to Open"), std::string::npos) << b.out();
  EXPECT_FALSE(b.inInbound("A.PKT"));
  EXPECT_FALSE(b.inInbound("C.PKT"));
  // The messages of A.PKT and C.PKT. The missing packet costs neither the run nor the packet after
  // it.
  EXPECT_EQ(b.section(1).messages.size(), 2u);
}

// One packet that cannot be opened stays for the sysop, with its line; the
// packets after it are tossed all the same and the run ends with exit code
// 2, so that one received file never stops all mail.
TEST(Unpack, APacketThatCannotBeOpenedStaysAndTheRunGoesOn) {
  Board b;
  b.t.dir.write("BBS/KQ-BBS.CFG", configText({"FIDONET", "NETMAIL"}, 1));
  b.inbound("A.PKT", packet({message("AREA:FIDONET\r1\r")}));
  b.inbound("B.PKT", packet({message("AREA:FIDONET\r2\r")}));
  b.inbound("C.PKT", packet({message("AREA:FIDONET\r3\r")}));
  // Wraps the real file system and fails only the opens of B.PKT. Taking away the file's
  // permissions would not do, as a test run by root could open it anyway.
  kq::testing::FaultInjectionFileSystem fs(b.host().fs, b.t.dir.path());
  fs.failOpens("B.PKT", {FileError::NoPermission, EACCES});
  Host h = b.t.hostWith(fs);
  EXPECT_EQ(kq::testing::runProgram(run, h, {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"}), 2);
  // Searched as one piece, so the next packet must follow straight after the error line despite
  // the word Abort in it.
  EXPECT_NE(b.out().find("Unable to Open C:\\IN\\B.PKT - Abort\n\nPacket:      C:\\IN\\C.PKT\n"),
            std::string::npos) << b.out();
  EXPECT_NE(b.out().find("\nKQMAIL Completion.\n"), std::string::npos);
  EXPECT_FALSE(b.inInbound("A.PKT"));
  EXPECT_TRUE(b.inInbound("B.PKT"));
  EXPECT_FALSE(b.inInbound("C.PKT"));
  EXPECT_EQ(b.section(1).messages.size(), 2u);
  // One line for the one packet: it is not reported a second time by a later step or by the end of
  // the run.
  ASSERT_EQ(b.problems().size(), 1u);
  EXPECT_NE(b.problems()[0].find("C:\\IN\\B.PKT"), std::string::npos) << b.problems()[0];
}

// Received packets are regular files: a directory, a link (here to the
// board's own outbound packet) and a pipe under a packet's name are passed
// over with one line each, never opened, tossed or deleted.
TEST(Unpack, WhatIsNotARegularFileIsNeverTakenForAPacket) {
  Board b;
  const std::string outbound = packet({message("AREA:FIDONET\routbound mail\r")});
  b.t.dir.write("OUT/00640001.OUT", outbound);
  std::filesystem::create_directories(b.t.dir / "IN/D.PKT");
  // The target of a relative link is resolved from the directory that holds the link, hence the
  // step up from IN.
  std::filesystem::create_symlink("../OUT/00640001.OUT", b.t.dir / "IN/E.OUT");
  // Opening a pipe for reading waits until somebody writes to it, so a run that opened this one
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((b.t.dir / "IN/F.PKT").c_str(), 0644), 0);
  b.inbound("G.PKT", packet({message("AREA:FIDONET\rreceived\r")}));
  // Passing over such entries is no failure: the code stays 0 and the regular packet is tossed.
  ASSERT_EQ(b.unpack(), 0) << b.out();
  EXPECT_EQ(b.t.dir.read("OUT/00640001.OUT"), outbound);
  ASSERT_EQ(b.section(1).messages.size(), 1u);
  EXPECT_EQ(b.section(1).messages[0].body, "\rreceived\r");
  for (const char* left : {"IN/D.PKT", "IN/E.OUT", "IN/F.PKT"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(b.t.dir / left))) << left;
  // D and F come first because they belong to the *.PKT pass; E is met in the *.OUT pass after it.
  const std::vector<std::string> want = {"kqmail: C:\\IN\\D.PKT is a directory; left as it is",
                                         "kqmail: C:\\IN\\F.PKT is not a regular file; left as it is",
                                         "kqmail: C:\\IN\\E.OUT is a symbolic link; left as it is"};
  EXPECT_EQ(b.problems(), want);
}

TEST(Unpack, YieldsOnlyWhenTheMultitaskerSwitchIsOn) {
  {
    Board b;
    EXPECT_EQ(doubleDosYields(b, 0), 0);
    // With the switch off the program does not even ask whether a multitasker is there.
    EXPECT_TRUE(b.t.machine.calls.empty());
  }
  {
    Board b;
    // At least: after opening and deleting the packet, after its read, and
    // after the section writes of two messages.
    EXPECT_GE(doubleDosYields(b, 1), 7);
    EXPECT_EQ(b.section(1).messages.size(), 2u);
  }
}

TEST(Unpack, ExitCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Runs on the finished board just before the program starts, to add files or take them away.
    std::function<void(Board&)> prepare;
    int code;
    std::string output;  // a piece of the console output
    bool settingsShown;
    // Has a default, so the cases that do not look at stderr can leave it out. False demands
    // nothing; it does not mean that stderr must be empty.
    bool diagnosed = false;  // a line on stderr says why
  };
  const std::string cfg = "-CC:\\BBS\\KQ-BBS.CFG";
  // The codes used here: 0 for work done, 1 for arguments that make no command, 2 for a
  // configuration, inbound or section file that cannot be used, and 10 for a node command that
  // fails on its outbound directory. Writing OUT/.keep gives the other node commands an outbound
  // directory to work in.
  const Case cases[] = {
      {"unpack run", {"-U", cfg, "-IC:\\IN"}, [](Board&) {}, 0, "\nKQMAIL Completion.\n", true},
      // A run that did nothing never ends as if it had done its work.
      {"configuration file missing", {"-U", "-CC:\\NOPE.CFG", "-IC:\\IN"}, [](Board&) {}, 2,
       "Configuration File C:\\NOPE.CFG Not Found -- abort\n", false, true},
      {"configuration file on an unmapped drive", {"-U", "-CQ:\\KQ-BBS.CFG", "-IC:\\IN"},
       [](Board&) {}, 2, "Configuration File Q:\\KQ-BBS.CFG Not Found -- abort\n", false, true},
      {"inbound directory missing", {"-U", cfg, "-IC:\\NOWHERE"}, [](Board&) {}, 2,
       "Searching for C:\\NOWHERE\\*.SU*\n", true, true},
      {"poll whose flow file cannot be made", {"-POLL", "100", "1", cfg, "-OC:\\NOWHERE"},
       [](Board&) {}, 10, "Processing Request for Poll of System 100/1\n", false, true},
      {"hold in an outbound directory that cannot be read", {"-HOLD", "100", "1", cfg, "-OC:\\NOWHERE"},
       [](Board&) {}, 10, "Processing Request to HOLD All Mail for System 100/1\n", false, true},
      {"-POLL net/node", {"-POLL", "100/1", cfg, "-OC:\\OUT"},
       [](Board& b) { b.t.dir.write("OUT/.keep", ""); }, 0,
       "Processing Request for Poll of System 100/1\n", false},
      {"-POLL zone:net/node", {"-POLL", "1:100/1", cfg, "-OC:\\OUT"},
       [](Board& b) { b.t.dir.write("OUT/.keep", ""); }, 0,
       "Processing Request for Poll of System 100/1\n", false},
      {"a node keyword without its node number", {"-POLL", "100", cfg, "-OC:\\OUT"},
       [](Board& b) { b.t.dir.write("OUT/.keep", ""); }, 1, "The Syntax is:", false},
      {"a node keyword with nothing after it", {cfg, "-OC:\\OUT", "-CRASH"},
       [](Board& b) { b.t.dir.write("OUT/.keep", ""); }, 1, "The Syntax is:", false},
      {"configuration file ends early", {"-U", cfg, "-IC:\\IN"},
       [](Board& b) { b.t.dir.write("BBS/KQ-BBS.CFG", "1\r\n2\r\n"); }, 2,
       "Premature End of File or Empty Line Found -- Abort\n", false},
      {"section file cannot be created", {"-U", cfg, "-IC:\\IN"},
       [](Board& b) {
         b.inbound("A.PKT", packet({message("AREA:FIDONET\rx\r")}));
         // With the directory gone the section file cannot be created, although the configuration
         // is valid and the packet is readable.
         std::filesystem::remove_all(b.t.dir / "BBS/MSGS");
       },
       2, "Unable to Open C:\\BBS\\MSGS\\SEC01 - Abort\n", true},
      {"node command", {"-CRASH", "100", "5", cfg, "-OC:\\OUT"},
       [](Board& b) { b.t.dir.write("OUT/.keep", ""); }, 0, "", false},
      {"-POLL 0 0 is a pack run", {"-POLL", "0", "0", cfg, "-OC:\\OUT"},
       [](Board& b) { b.t.dir.write("OUT/.keep", ""); }, 0, "Option:                      PACK MAIL", true},
  };
  for (const auto& c : cases) {
    Board b;
    c.prepare(b);
    EXPECT_EQ(b.kqmail(c.args), c.code) << c.name << "\n" << b.out();
    // An empty expected text is found in any output, so the case that has one checks only its code
    // and the settings.
    EXPECT_NE(b.out().find(c.output), std::string::npos) << c.name << "\n" << b.out();
    EXPECT_EQ(b.out().find("Option:") != std::string::npos, c.settingsShown) << c.name;
    if (c.diagnosed) {
      EXPECT_FALSE(b.problems().empty()) << c.name << ": no line on stderr";
    }
  }
}

}  // namespace
}  // namespace kq::mail::testing
