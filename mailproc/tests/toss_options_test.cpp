// The option scan, the definitions file's name, the usage screen and the
// settings display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproc/driver.h"
#include "mailproc/tests/toss_board.h"

namespace kq::mail::testing {
namespace {

// Arguments are scanned into run settings and compared with settings built by hand; the name of
// the definitions file is derived from the program's path; and whole runs on a test board have
// their screen output compared with the exact text. The scan tests need no board, as scanOptions
// takes the arguments and returns the settings. The screen tests share the banner and the two
// usage pages, so a changed word there shows in each test that uses them.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // after the program's path
  RunSettings expected;
};

// Starts from default settings, so a case names just the fields its options change, and the
// comparison also catches an option that changes another field.
RunSettings with(std::function<void(RunSettings&)> f) {
  RunSettings r;
  f(r);
  return r;
}

// Compares field by field, so that a failure shows which setting differs and, through the name, in
// which case.
void expectSame(const RunSettings& got, const RunSettings& want, const char* name) {
  EXPECT_EQ(got.runMode, want.runMode) << name;
  EXPECT_EQ(got.deleteBundles, want.deleteBundles) << name;
  EXPECT_EQ(got.configPath, want.configPath) << name;
  EXPECT_EQ(got.inbound, want.inbound) << name;
  EXPECT_EQ(got.outbound, want.outbound) << name;
  EXPECT_EQ(got.compression, want.compression) << name;
  EXPECT_EQ(got.attach, want.attach) << name;
  EXPECT_EQ(got.request, want.request) << name;
  // The first pair is spelled out to give the list its element type; the braces after it are
  // converted to that type.
  for (auto [g, w] : {std::pair{got.poll, want.poll}, {got.crash, want.crash},
                      {got.direct, want.direct}, {got.hold, want.hold}}) {
    EXPECT_EQ(g.net, w.net) << name;
    EXPECT_EQ(g.node, w.node) << name;
  }
}

TEST(Options, ScanRules) {
  // The order of the tests matters where one option begins like another: read as -C, "-CRASH"
  // would set the configuration path to "RASH", and read as -A, "-ATTACH" would swallow the
  // options after it. Since -A takes all that follows, the -U behind it is part of the command and
  // the run stays a pack run. Node numbers have 16 bits, so 65536 becomes 0 while 65535 is kept.
  // Of the 100 characters after -I, 79 remain.
  const OptionCase cases[] = {
      {"unpack with paths, upper-cased", {"-u", "-cc:\\bbs\\kq-bbs.cfg", "-ic:\\in"},
       with([](RunSettings& r) { r.runMode = kUnpackRun; r.configPath = "C:\\BBS\\KQ-BBS.CFG"; r.inbound = "C:\\IN"; })},
      {"-CRASH is tested before -C", {"-CRASH", "100", "5", "-CC:\\BBS\\KQ-BBS.CFG", "-OC:\\OUT"},
       with([](RunSettings& r) { r.crash = {100, 5}; r.configPath = "C:\\BBS\\KQ-BBS.CFG"; r.outbound = "C:\\OUT"; })},
      {"-ATTACH is tested before -A", {"-ATTACH", "-OC:\\OUT"},
       with([](RunSettings& r) { r.attach = true; r.outbound = "C:\\OUT"; })},
      {"-A takes the rest of the line in its case", {"-P", "-A", "ARCA", "-m", "-U"},
       with([](RunSettings& r) { r.runMode = kPackRun; r.compression = "ARCA -m -U"; })},
      {"-A with the command joined", {"-AARCA", "-m"},
       with([](RunSettings& r) { r.compression = "ARCA -m"; })},
      {"-POLL selects pack", {"-POLL", "0", "0"}, with([](RunSettings& r) { r.runMode = kPackRun; })},
      {"-POLL with an address", {"-POLL", "1", "2"},
       with([](RunSettings& r) { r.runMode = kPackRun; r.poll = {1, 2}; })},
      {"-U -P selects pack", {"-U", "-P"}, with([](RunSettings& r) { r.runMode = kPackRun; })},
      {"-P -U selects unpack", {"-P", "-U"}, with([](RunSettings& r) { r.runMode = kUnpackRun; })},
      {"later paths win", {"-IA:\\ONE", "-IB:\\TWO", "-OX", "-OY", "-CA", "-CB"},
       with([](RunSettings& r) { r.inbound = "B:\\TWO"; r.outbound = "Y"; r.configPath = "B"; })},
      {"-DIRECT is not delete", {"-DIRECT", "7", "8"}, with([](RunSettings& r) { r.direct = {7, 8}; })},
      {"-D and -DELETE delete", {"-DELETE"}, with([](RunSettings& r) { r.deleteBundles = true; })},
      {"-HOLD and -REQUEST", {"-hold", "65535", "65536", "-request"},
       with([](RunSettings& r) { r.hold = {65535, 0}; r.request = true; })},
      {"node keyword without numbers reads 0", {"-CRASH"}, with([](RunSettings&) {})},
      {"words without '-' are ignored", {"U", "PACK", "100"}, with([](RunSettings&) {})},
      {"values cut to 79 characters", {"-I" + std::string(100, 'x')},
       with([](RunSettings& r) { r.inbound = std::string(79, 'X'); })},
  };
  for (const auto& c : cases) {
    // The first argument is the program's own path, which the scan passes over; the options of a
    // case come after it.
    std::vector<std::string> args = {"KQMAIL"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectSame(scanOptions(args), c.expected, c.name);
  }
}

TEST(Options, DefinitionsFileName) {
  // The extension is replaced, or added where there is none, and the whole path is upper-cased.
  // Only a dot in the last part counts: the one in "kq.d" belongs to a directory, so cutting there
  // would lose "/bin/kqmail".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\MAIL\\KQMAIL.EXE", "C:\\MAIL\\KQMAIL.DEF"},
      {"c:\\mail\\mailer.exe", "C:\\MAIL\\MAILER.DEF"},
      {"/usr/local/bin/kqmail", "/USR/LOCAL/BIN/KQMAIL.DEF"},
      {"/opt/kq.d/bin/kqmail", "/OPT/KQ.D/BIN/KQMAIL.DEF"},
      {"KQMAIL", "KQMAIL.DEF"},
  };
  for (auto [program, def] : cases) EXPECT_EQ(definitionsPath(program), def) << program;
}

TEST(Options, DefinitionsFileFoundBesideAHostProgramWhateverItsCase) {
  Board b;
  b.t.dir.write("bin/kqmail.def", "C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\n");
  b.inbound("A.PKT", packet({message("AREA:FIDONET\rx\r")}));
  // The derived name ends in KQMAIL.DEF while the file on disk is kqmail.def, so it is found only
  // if the search disregards case.
  std::vector<std::string> args = {b.t.dir.path() + "/bin/kqmail", "-U"};
  EXPECT_EQ(kq::testing::runProgram(run, b.host(), args), 0) << b.out();
  // One filed message shows that the file was really read, since both the configuration and the
  // inbound path come from it.
  EXPECT_EQ(b.section(1).messages.size(), 1u);
}

// The text is compared character by character, blanks included. The page ends where the program
// waits for a key; the screen is then cleared and the second page follows.
const char* const kPage1 =
    "KQMAIL is the KQ-BBS Echo mail packing and unpacking program. Mail packets\n"
    "received on your system may be unpacked and converted to KQ-BBS format, and\n"
    "mail to be sent to other systems may also be packetized by using this program.\n"
    "The Syntax is:\n"
    "   KQMAIL -OPTION  [-D] -Cxxxxx (-Oxxxxx or -Ixxxx) -Axxxx\n"
    "where OPTION is '-U'  to unpack messages, or\n"
    "                '-P'  to pack   messages,\n"
    "     '-D'  is optional and indicates de-compressed ARC files are to\n"
    "             be deleted, following unpacking,\n"
    "      -Cxxxx is the fully qualified configuration file path and name,\n"
    "      -Ixxxx is the input path for packet files for unpacking,\n"
    "      -Oxxxx is the output path for storing archived mail packets, and\n"
    "      -Axxxx is the archive command to use.\n"
    "KQMAIL will read files matching *.PKT from the packet directory specified\n"
    "when the option is '-U', and repack the messages into KQ-BBS mail\n"
    "sections, following which it will delete the *.MO? files from the\n"
    "directory specified if the '-D' delete option is specified. When the option\n"
    "specified is '-P', the program will read echo mail sections and create\n"
    "a packet containing new outbound messages in the directory specified.\n"
    "Note that KQMAIL uses an external program specified by you to pack and\n"
    "unpack ArcMail files.  The ARCA and ARCE programs are recommended for this\n"
    "purpose.  ALL PARAMETERS AFTER THE -A PARAMETER ARE CONSIDERED TO BE PART\n"
    "OF THE ARCHIVE PROGRAM'S PARAMETERS. FOR THIS REASON, THE -A PARAMETER\n"
    "MUST BE THE LAST PARAMETER.         Hit a Key...\n";
const char* const kPage2 =
    "KQMAIL also provides the following optional syntax to facilitate other\n"
    "functions:\n"
    "\n"
    "1) KQMAIL -OPTION -Cxxxxx -Oxxxxx\n"
    "Where OPTION is '-REQUEST' to build a file request packet, or\n"
    "                '-ATTACH' to send file(s) to another system\n"
    "\n"
    "2) KQMAIL -OPTION net_number node_number -Cxxxxx -Oxxxxx\n"
    "where OPTION is '-POLL'   to poll a system,\n"
    "                '-CRASH'  to free mail held for a system,\n"
    "                '-HOLD'   to set mail files as held for a system,\n"
    "                '-DIRECT' to change mail for a system to direct,\n"
    "\n"
    "For BOTH the above syntaxes, the following apply:\n"
    "      -Cxxxx is the fully qualified configuration file path and name,\n"
    "      -Oxxxx is the output path for storing archived mail packets,\n"
    "      net_number is the net number assigned to the system effected, and\n";
// Expected at the very start of the output, before the usage screen as well as before the settings
// display.
const char* const kBanner =
    "<CLS>KQMAIL KQ-BBS Echo/Net Mail Processing Utility\n"
    "Version Number:  3.2A        Version Date:  21 May, 1991\n";

TEST(Options, UsageScreen) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string definitions;  // empty: none
  };
  const Case cases[] = {
      {"no arguments", {}, ""},
      {"no run mode", {"-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN", "-OC:\\OUT"}, ""},
      {"no configuration", {"-U", "-IC:\\IN"}, ""},
      {"unpack without inbound", {"-U", "-CC:\\BBS\\KQ-BBS.CFG"}, ""},
      {"pack without outbound", {"-P", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"}, ""},
      {"node command without outbound", {"-CRASH", "1", "2", "-CC:\\BBS\\KQ-BBS.CFG"}, ""},
      {"attach without configuration", {"-ATTACH", "-OC:\\OUT"}, ""},
      {"request without outbound", {"-REQUEST", "-CC:\\BBS\\KQ-BBS.CFG"}, ""},
      {"definitions end before the inbound line", {"-U"}, "C:\\BBS\\KQ-BBS.CFG\r\n"},
  };
  for (const auto& c : cases) {
    // Runs each case once with a key waiting and once with no input at all; the second page must
    // appear either way.
    for (bool key : {true, false}) {
      Board b;
      if (!c.definitions.empty()) b.definitions(c.definitions);
      if (key) b.t.console.type("x");
      EXPECT_EQ(b.kqmail(c.args), 1) << c.name;
      EXPECT_EQ(b.out(), std::string(kBanner) + kPage1 + "<CLS>" + kPage2) << c.name;
      // At the end of input the wait for a key has to give up: a loop that went on asking would
      // read past the end more than once.
      EXPECT_LE(b.t.console.readsAfterEnd, 1) << c.name;
    }
  }
}

TEST(Options, SettingsDisplayOfAnUnpackRun) {
  Board b;
  b.definitions(
      "c:\\bbs\\kq-bbs.cfg\r\nc:\\in\r\nnone\r\nzip -q\r\nkqunzip\r\nkqunarc\r\nNONE\r\nNone\r\nkqunpack -x\r\n");
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0);
  const std::string expected = std::string(kBanner) +
                               "Option:                      UNPACK MAIL\n"
                               "Delete ArcMail Packets:      YES\n"
                               "Configuration File:          C:\\BBS\\KQ-BBS.CFG\n"
                               "Inbound Path:                C:\\IN\n"
                               "Outbound Path:               NONE\n"
                               "ZIP Decompression Command:   KQUNZIP\n"
                               "ARC Decompression Command:   KQUNARC\n"
                               "Other Decompression Command: KQUNPACK -X\n"
                               "\n"
                               "Searching for C:\\IN\\*.MO*\n";
  // Only the beginning is compared, up to the first search line; what the run prints after it is
  // checked just for the total and the completion line.
  EXPECT_EQ(b.out().substr(0, expected.size()), expected) << b.out();
  EXPECT_NE(b.out().find("\nTotal Messages Processed:  0\n\nKQMAIL Completion.\n"), std::string::npos);
}

TEST(Options, SettingsDisplayOfAPackRun) {
  Board b;
  // No definitions file is written, so all settings come from the options. The "-a" after "kqzip"
  // belongs to the command, which is displayed in the case it was typed in, while paths are
  // upper-cased.
  EXPECT_EQ(b.kqmail({"-P", "-CC:\\BBS\\KQ-BBS.CFG", "-OC:\\OUT", "-A", "kqzip", "-a"}), 0);
  const std::string expected = std::string(kBanner) +
                               "Option:                      PACK MAIL\n"
                               "Delete ArcMail Packets:      NO\n"
                               "Configuration File:          C:\\BBS\\KQ-BBS.CFG\n"
                               "Inbound Path:                NONE\n"
                               "Outbound Path:               C:\\OUT\n"
                               "Compression Command:         kqzip -a\n"
                               "\n";
  // A pack run shows its one compression command in place of the decompression commands, and an
  // inbound path that was not given appears as NONE.
  EXPECT_EQ(b.out().substr(0, expected.size()), expected) << b.out();
  EXPECT_NE(b.out().find("\nKQMAIL Completion.\n"), std::string::npos) << b.out();
}

}  // namespace
}  // namespace kq::mail::testing
