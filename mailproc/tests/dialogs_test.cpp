// The attach and request dialogs, driven by scripted keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "mailproc/jobs.h"
#include "platform/exit.h"
#include "platform/testing/test_host.h"

namespace kq::mail {
namespace {

using kq::testing::TestHost;

// Drive C: is the test directory; the outbound area is C:\OUT and the file to
// attach C:\DATA\FILE.ZIP. This system is 100/1 at 2400 baud.
class Dialogs : public ::testing::Test {
 protected:
  // The fixture sets up what both dialogs rely on before a test starts. The outbound directory
  // must exist or they end with code 10, as the two Unopenable tests show, and FILE.ZIP must exist
  // or attach reports it as not found. The own address and baud rate end up in the request packet
  // header.
  Dialogs() : ctx(th.host()) {
    th.clock.setLocal(1991, 4, 21, 14, 3, 7);  // Tue May 21 14:03:07 1991
    // Paths such as C:\OUT reach the test directory through this variable, so the dialogs can work
    // with DOS paths while the tests look at th.dir / "OUT".
    th.env.set("KQ_DRIVE_C", th.dir.path());
    std::filesystem::create_directories(th.dir / "OUT");
    th.dir.write("DATA/FILE.ZIP", "zip");
    ctx.config.ownNet = 100;
    ctx.config.ownNode = 1;
    ctx.config.baud = 2400;
  }

  // The keys form one stream: numbers, file names and passwords end with \r, while choices and
  // yes/no answers are single keys without one. In "100\r5\rc" the c already answers the crash or
  // hold question.
  int attach(const std::string& keys) { return run(keys, attachDialog); }
  int request(const std::string& keys) { return run(keys, requestDialog); }

  // Every file of the outbound area with its bytes.
  std::map<std::string, std::string> outbound() const {
    // A map sorts by name, so comparing two of them does not depend on the order in which the
    // directory is listed. Comparing the whole map also catches files nobody expected, such as a
    // busy flag left behind. Names are taken as spelled on disk, so their case counts.
    std::map<std::string, std::string> files;
    for (auto& e : std::filesystem::directory_iterator(th.dir / "OUT")) {
      files[e.path().filename().string()] = th.dir.read("OUT/" + e.path().filename().string());
    }
    return files;
  }

  // Counts in everything printed so far, not just in the last run. The search moves on by one
  // character after a hit, so overlapping matches would count too.
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (auto at = th.console.out.find(text); at != std::string::npos;
         at = th.console.out.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  TestHost th;
  MailContext ctx;

 private:
  // A dialog leaves by throwing ProgramExit, and its code becomes the result. Returning normally
  // is an error in itself: it records a failure and gives -1, which is none of the codes the tests
  // expect (0 and 10).
  int run(const std::string& keys, void (*dialog)(MailContext&, const std::string&)) {
    th.console.type(keys);
    try {
      dialog(ctx, "C:\\OUT");
    } catch (const ProgramExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "the dialog returned";
    return -1;
  }
};

using Files = std::map<std::string, std::string>;

// One run of the attach dialog: the outbound area holds `before`, the keys are typed, and the area
// must then equal `after` exactly. An empty `after` means that no file may be created at all.
struct AttachCase {
  const char* name;
  std::string keys;
  Files before;
  Files after;
};

// ctest and failure messages show the case by its name.
void PrintTo(const AttachCase& c, std::ostream* os) { *os << c.name; }

class AttachDialog : public Dialogs, public ::testing::WithParamInterface<AttachCase> {};

// The earlier files go in before the dialog runs, so a case can show how a new entry combines with
// lines that are already there.
TEST_P(AttachDialog, WritesTheFlowFile) {
  const AttachCase& c = GetParam();
  for (const auto& [name, bytes] : c.before) th.dir.write("OUT/" + name, bytes);
  EXPECT_EQ(attach(c.keys), 0);
  EXPECT_EQ(outbound(), c.after);
  // Reading past the last key is counted. One such read is tolerated; a dialog that went on asking
  // after the input had ended would exceed it.
  EXPECT_LE(th.console.readsAfterEnd, 1);
}

// The flow file name is net and node as four hex digits each: 100 and 5 give 00640005, and 123456,
// cut to 12345, gives 3039. The extension is CLO for crash and HLO for hold. After the file name
// come four answers: delete, confirm, more files, more systems. Thus "ynnn" asks for deletion but
// declines the confirmation, so nothing is written. Delete puts ^ before the path. A keep entry is
// not added when the path is already listed with or without ^, but a ^ entry is added below a
// plain one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachDialog,
    ::testing::Values(
        AttachCase{"crash_delete", "100\r5\rcC:\\DATA\\FILE.ZIP\ryynn", {},
                   {{"00640005.CLO", "^C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"hold_keep_upper_cased", "100\r5\rhC:\\data\\file.zip\rnynn", {},
                   {{"00640005.HLO", "C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"answer_no_writes_nothing", "100\r5\rcC:\\DATA\\FILE.ZIP\rynnn", {}, {}},
        AttachCase{"appended_to_an_existing_flow_file", "100\r5\rcC:\\DATA\\FILE.ZIP\rnynn",
                   {{"00640005.CLO", "^C:\\OUT\\00000004.MO0\r\n"}},
                   {{"00640005.CLO", "^C:\\OUT\\00000004.MO0\r\nC:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"listed_with_the_other_prefix", "100\r5\rcC:\\DATA\\FILE.ZIP\rnynn",
                   {{"00640005.CLO", "^C:\\DATA\\FILE.ZIP\r\n"}},
                   {{"00640005.CLO", "^C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"listed_in_lower_case", "100\r5\rcC:\\DATA\\FILE.ZIP\rnynn",
                   {{"00640005.CLO", "c:\\data\\file.zip\r\n"}},
                   {{"00640005.CLO", "c:\\data\\file.zip\r\n"}}},
        // A line without prefix does not cover the entry with one.
        AttachCase{"listed_without_prefix_then_with", "100\r5\rcC:\\DATA\\FILE.ZIP\ryynn",
                   {{"00640005.CLO", "C:\\DATA\\FILE.ZIP\r\n"}},
                   {{"00640005.CLO", "C:\\DATA\\FILE.ZIP\r\n^C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"numbers_out_of_range_asked_again", "70000\r-1\r\r65535\rcC:\\DATA\\FILE.ZIP\rnynn",
                   {}, {{"0000ffff.CLO", "C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"number_cut_at_five_keys", "123456\r7\rh" "C:\\DATA\\FILE.ZIP\rnynn", {},
                   {{"30390007.HLO", "C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"empty_file_name_asked_again", "100\r5\rc\r\rC:\\DATA\\FILE.ZIP\rnynn", {},
                   {{"00640005.CLO", "C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"more_files_and_other_systems",
                   "100\r5\rcC:\\DATA\\FILE.ZIP\rnyyC:\\DATA\\*.ZIP\ryyny200\r1\rh"
                   "C:\\DATA\\FILE.ZIP\ryynn",
                   {},
                   {{"00640005.CLO", "C:\\DATA\\FILE.ZIP\r\n^C:\\DATA\\*.ZIP\r\n"},
                    {"00c80001.HLO", "^C:\\DATA\\FILE.ZIP\r\n"}}},
        AttachCase{"keys_outside_the_choice_ignored", "100\r5\rxqCC:\\DATA\\FILE.ZIP\rkyzyab\x1bnn",
                   {}, {{"00640005.CLO", "^C:\\DATA\\FILE.ZIP\r\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The x before the c is a refused answer, so the run also shows how a question is repeated. The
// remaining keys take the shortest way out: delete, confirm, no more files, no more systems.
TEST_F(Dialogs, AttachShowsItsQuestions) {
  EXPECT_EQ(attach("100\r5\rxcC:\\DATA\\FILE.ZIP\ryynn"), 0);
  const std::string& out = th.console.out;
  // Position 0, and not merely found, means that nothing may be printed ahead of the heading.
  EXPECT_EQ(out.find("\n\nSend File(s) to Another System:\n"
                     "Enter the Net Number of the Destination System (1-65535):  "),
            0u);
  EXPECT_NE(out.find("\nEnter the Node Number of the Destination System (1-65535): "),
            std::string::npos);
  EXPECT_EQ(count("\nHow Do You Want to Send The File(s)?\n"
                  "   \"C\" to Send Crash Mail or \"H\" to Hold For Pickup "),
            2u);  // asked again after the x
  EXPECT_NE(out.find("\nSend What File? "), std::string::npos);
  EXPECT_NE(out.find("\n\n\nDo You Want to DELETE this File After It's Sent (Y/N)? "),
            std::string::npos);
  EXPECT_NE(out.find("You Wish to Send C:\\DATA\\FILE.ZIP to\n"
                     "     System 100/5 and DELETE it After it's Sent (Y/N)? "),
            std::string::npos);
  EXPECT_NE(out.find("\n\nSend More Files to 100/5 (Y/N)? "), std::string::npos);
  EXPECT_NE(out.find("\n\nSend More Files to Any Other Systems (Y/N)? "), std::string::npos);
  // The three clears come after the delete answer, after the no to more files and after the no to
  // more systems. The confirmation does not clear the screen.
  EXPECT_EQ(th.console.clears, 3);
  // The answer keys are echoed in upper case.
  EXPECT_NE(out.find("(Y/N)? Y"), std::string::npos);
  // A refused key is echoed as well, before the question comes again.
  EXPECT_NE(out.find("Pickup X"), std::string::npos);
}

// Everything a dialog puts on the screen, in order: prompts, the echo of
// typed lines and of key answers, questions asked again, and the points
// where the screen is cleared (<CLS>).
struct TranscriptCase {
  const char* name;
  // Chooses the dialog: true runs the request dialog, false the attach dialog.
  bool request;
  std::string keys;
  std::string screen;
};

// Kept apart from the file tests because a transcript compares the complete screen text. A changed
// blank, line break or clear fails here even where the searches for single prompts still pass.
class DialogTranscript : public Dialogs, public ::testing::WithParamInterface<TranscriptCase> {};

// Neither transcript looks at the outbound area; only the exit code and the text count. The screen
// must match from first to last character, so a new prompt has to be added to the expected text at
// its exact place.
TEST_P(DialogTranscript, ShowsExactlyThis) {
  const TranscriptCase& c = GetParam();
  EXPECT_EQ(c.request ? request(c.keys) : attach(c.keys), 0);
  EXPECT_EQ(th.console.out, c.screen);
}

// The attach run repeats a question for each kind of refused input. After 70000 the net number is
// asked again without the heading, q repeats the confirmation, and an empty line repeats the file
// name question. NONE.ZIP is reported as missing although its confirmation was answered with n.
// The request run shows six asterisks for the six-letter password, and the confirmation mentions a
// password only when one was given. A yes to other systems starts over with the heading.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogTranscript,
    ::testing::Values(
        TranscriptCase{
            "attach", false, "70000\r100\r5\rxcC:\\DATA\\FILE.ZIP\ryqyy\rNONE.ZIP\rnnnn",
            "\n\nSend File(s) to Another System:\n"
            "Enter the Net Number of the Destination System (1-65535):  70000"
            "Enter the Net Number of the Destination System (1-65535):  100"
            "\nEnter the Node Number of the Destination System (1-65535): 5"
            "\nHow Do You Want to Send The File(s)?\n"
            "   \"C\" to Send Crash Mail or \"H\" to Hold For Pickup X"
            "\nHow Do You Want to Send The File(s)?\n"
            "   \"C\" to Send Crash Mail or \"H\" to Hold For Pickup C"
            "\nSend What File? C:\\DATA\\FILE.ZIP"
            "\n\n\nDo You Want to DELETE this File After It's Sent (Y/N)? Y<CLS>"
            "You Wish to Send C:\\DATA\\FILE.ZIP to\n"
            "     System 100/5 and DELETE it After it's Sent (Y/N)? Q"
            "You Wish to Send C:\\DATA\\FILE.ZIP to\n"
            "     System 100/5 and DELETE it After it's Sent (Y/N)? Y"
            "\n\nSend More Files to 100/5 (Y/N)? Y<CLS>"
            "\nSend What File? "
            "\nSend What File? NONE.ZIP"
            "\n\n\nDo You Want to DELETE this File After It's Sent (Y/N)? N<CLS>"
            "You Wish to Send NONE.ZIP to\n"
            "     System 100/5 and KEEP it After it's Sent (Y/N)? N"
            "\n\aAbort: File NONE.ZIP Not Found\n"
            "\n\nSend More Files to 100/5 (Y/N)? N<CLS>"
            "\n\nSend More Files to Any Other Systems (Y/N)? N<CLS>"},
        TranscriptCase{
            "request", true, "100\r5\rnnewfiles.txt\rysecret\ryyFILE.ZIP\rnnny66\r1\rcA\rnnnn",
            "\n\nRequest File(s) From Another System:\n"
            "Enter the Net Number of the System (1-65535):  100"
            "\nEnter the Node Number of the System (1-65535): 5"
            "\nHow do You Want to Send The Request?\n"
            "   \"C\" to Send Crash or \"N\" for Normal N"
            "\nRequest What File? newfiles.txt"
            "\nIs a Password Required (Y/N)? Y"
            "\nWhat Password? ******<CLS>"
            "You Wish to Request newfiles.txt from\n"
            "     System 100/5 using a Password of \"******\" (Y/N)? Y"
            "\n\nRequest More Files to 100/5 (Y/N)? Y<CLS>"
            "\nRequest What File? FILE.ZIP"
            "\nIs a Password Required (Y/N)? N<CLS>"
            "You Wish to Request FILE.ZIP from\n"
            "     System 100/5 (Y/N)? N"
            "\n\nRequest More Files to 100/5 (Y/N)? N<CLS>"
            "\n\nRequest More Files to Any Other Systems (Y/N)? Y<CLS>"
            "\n\nRequest File(s) From Another System:\n"
            "Enter the Net Number of the System (1-65535):  66"
            "\nEnter the Node Number of the System (1-65535): 1"
            "\nHow do You Want to Send The Request?\n"
            "   \"C\" to Send Crash or \"N\" for Normal C"
            "\nRequest What File? A"
            "\nIs a Password Required (Y/N)? N<CLS>"
            "You Wish to Request A from\n"
            "     System 66/1 (Y/N)? N"
            "\n\nRequest More Files to 66/1 (Y/N)? N<CLS>"
            "\n\nRequest More Files to Any Other Systems (Y/N)? N<CLS>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The confirmation is answered with y in the first run, so only the missing file keeps the entry
// from being written. The program still ends with code 0.
TEST_F(Dialogs, AttachOfAMissingFileRingsAndAddsNothing) {
  EXPECT_EQ(attach("100\r5\rcC:\\DATA\\NONE.ZIP\ryynn"), 0);
  EXPECT_NE(th.console.out.find("\n\aAbort: File C:\\DATA\\NONE.ZIP Not Found\n"), std::string::npos);
  // Not even an empty flow file may be left behind.
  EXPECT_TRUE(outbound().empty());
  // Looked up whatever the answer.
  th.console.out.clear();
  // The output was cleared first, because the message of the first run would otherwise satisfy
  // this search. This time the confirmation is n, and the file is still reported as missing.
  EXPECT_EQ(attach("100\r5\rcC:\\DATA\\NONE.ZIP\rynnn"), 0);
  EXPECT_NE(th.console.out.find("Abort: File C:\\DATA\\NONE.ZIP Not Found"), std::string::npos);
}

// The 58-byte header of a request packet for 100/5 from 100/1, made at the
// fake clock's Tue May 21 14:03:07 1991, and the closing zero word.
std::string requestPacket(uint16_t destNet, uint16_t destNode) {
  // The 60 bytes are the 58-byte header plus the two-byte zero word that ends the packet.
  // Everything not set below stays zero, which includes bytes 24 to 57 of the header.
  std::string p(60, '\0');
  // Stores a 16-bit value with its low byte first, whatever the byte order of the machine running
  // the test. The year 1991 is 0x07C7 and becomes C7 07; the baud rate 2400 is 0x0960 and becomes
  // 60 09.
  auto put = [&p](std::size_t at, uint16_t v) {
    p[at] = static_cast<char>(v & 0xFF);
    p[at + 1] = static_cast<char>(v >> 8);
  };
  put(0, 1);       // origin node
  put(2, destNode);
  put(4, 1991);
  put(6, 4);       // May, counted from 0
  put(8, 21);
  put(10, 14);
  put(12, 3);
  put(14, 7);
  put(16, 2400);   // baud
  put(18, 2);      // packet type
  put(20, 100);    // origin net
  put(22, destNet);
  return p;
}

// Like the attach case, but a request normally leaves two files, the .REQ list and a packet, so
// `after` has to name both of them.
struct RequestCase {
  const char* name;
  std::string keys;
  Files before;
  Files after;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestDialog : public Dialogs, public ::testing::WithParamInterface<RequestCase> {};

// The comparison covers the packet byte for byte. It can match only because the fixture fixes the
// clock, the own address and the baud rate that requestPacket repeats.
TEST_P(RequestDialog, WritesRequestFileAndPacket) {
  const RequestCase& c = GetParam();
  for (const auto& [name, bytes] : c.before) th.dir.write("OUT/" + name, bytes);
  EXPECT_EQ(request(c.keys), 0);
  EXPECT_EQ(outbound(), c.after);
  EXPECT_LE(th.console.readsAfterEnd, 1);
}

// A packet that already holds a message: the header without its closing word, the message, then a
// new closing word. The length 2 is needed because a string built from the literal alone would
// stop at its zero byte and lose it.
const std::string kPacketWithMessage =
    requestPacket(100, 5).substr(0, 58) + std::string("\x02\x00", 2) + "message bytes" +
    std::string(2, '\0');

// N gives an .OUT packet and C a .CUT packet, both next to a .REQ file with upper-cased lines. The
// answers after the file name are password, confirm, more files, more systems, with the password
// typed after its y. A password is written after " !" and cut to eight characters, so 123456789
// becomes 12345678. Asking for FILE.ZIP and then file.zip leaves one line, since both are the same
// in upper case. A packet that exists already is left byte for byte as it was. Net 66 is hex 42,
// hence 00420001.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDialog,
    ::testing::Values(
        RequestCase{"normal_with_password", "100\r5\rnnewfiles.txt\rysecret\rynn", {},
                    {{"00640005.REQ", "NEWFILES.TXT !SECRET\r\n"},
                     {"00640005.OUT", requestPacket(100, 5)}}},
        RequestCase{"crash_without_password", "100\r5\rcFILE.ZIP\rnynn", {},
                    {{"00640005.REQ", "FILE.ZIP\r\n"}, {"00640005.CUT", requestPacket(100, 5)}}},
        RequestCase{"answer_no_writes_nothing", "100\r5\rcFILE.ZIP\rnnnn", {}, {}},
        RequestCase{"password_cut_at_eight_keys", "100\r5\rnF\ry123456789\rynn", {},
                    {{"00640005.REQ", "F !12345678\r\n"}, {"00640005.OUT", requestPacket(100, 5)}}},
        RequestCase{"file_name_cut_at_59_keys", "100\r5\rn" + std::string(62, 'f') + "\rnynn", {},
                    {{"00640005.REQ", std::string(59, 'F') + "\r\n"},
                     {"00640005.OUT", requestPacket(100, 5)}}},
        RequestCase{"same_file_twice", "100\r5\rnFILE.ZIP\rnyyfile.zip\rnynn", {},
                    {{"00640005.REQ", "FILE.ZIP\r\n"}, {"00640005.OUT", requestPacket(100, 5)}}},
        RequestCase{"existing_packet_kept_with_its_messages", "100\r5\rnFILE.ZIP\rnynn",
                    {{"00640005.OUT", kPacketWithMessage}},
                    {{"00640005.REQ", "FILE.ZIP\r\n"}, {"00640005.OUT", kPacketWithMessage}}},
        // Only a line equal to the request counts; one that differs in its
        // first character does not.
        RequestCase{"similar_line_is_another_request", "100\r5\rnFILE.ZIP\rnynn",
                    {{"00640005.REQ", "XFILE.ZIP\r\nFILE.ZIP !PW\r\n"}},
                    {{"00640005.REQ", "XFILE.ZIP\r\nFILE.ZIP !PW\r\nFILE.ZIP\r\n"},
                     {"00640005.OUT", requestPacket(100, 5)}}},
        RequestCase{"two_systems", "100\r5\rnA\rnyny66\r1\rcB\rnynn", {},
                    {{"00640005.REQ", "A\r\n"},
                     {"00640005.OUT", requestPacket(100, 5)},
                     {"00420001.REQ", "B\r\n"},
                     {"00420001.CUT", requestPacket(66, 1)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The password is typed in lower case but stored in upper case, so both spellings have to be
// absent from the screen. Six asterisks stand for its six letters, at the prompt and again in the
// confirmation.
TEST_F(Dialogs, RequestShowsItsQuestionsAndHidesThePassword) {
  EXPECT_EQ(request("100\r5\rnnewfiles.txt\rysecret\rynn"), 0);
  const std::string& out = th.console.out;
  EXPECT_EQ(out.find("\n\nRequest File(s) From Another System:\n"
                     "Enter the Net Number of the System (1-65535):  "),
            0u);
  EXPECT_NE(out.find("\nEnter the Node Number of the System (1-65535): "), std::string::npos);
  EXPECT_NE(out.find("\nHow do You Want to Send The Request?\n"
                     "   \"C\" to Send Crash or \"N\" for Normal "),
            std::string::npos);
  EXPECT_NE(out.find("\nRequest What File? "), std::string::npos);
  EXPECT_NE(out.find("\nIs a Password Required (Y/N)? "), std::string::npos);
  EXPECT_NE(out.find("\nWhat Password? ******"), std::string::npos);
  EXPECT_NE(out.find("You Wish to Request newfiles.txt from\n"
                     "     System 100/5 using a Password of \"******\" (Y/N)? "),
            std::string::npos);
  EXPECT_NE(out.find("\n\nRequest More Files to 100/5 (Y/N)? "), std::string::npos);
  EXPECT_NE(out.find("\n\nRequest More Files to Any Other Systems (Y/N)? "), std::string::npos);
  // These two searches cover the whole output, including the echo of the typed line, where a
  // password would show up first.
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(out.find("SECRET"), std::string::npos);
}

// The clock is read once, when the dialog starts: a packet made after a
// wait still carries that time.
TEST_F(Dialogs, RequestPacketCarriesTheDialogsStartTime) {
  // The busy flag makes the first request wait, which puts a pause between the start of the dialog
  // and the making of the packets.
  th.dir.write("OUT/00640005.bsy", "");  // a mailer's session with 100/5
  // The hook plays the mailer finishing its session: the flag disappears during the sleep, so the
  // next look finds the node free.
  th.clock.onSleep = [&] { std::filesystem::remove(th.dir / "OUT/00640005.bsy"); };
  EXPECT_EQ(request("100\r5\rnFILE.ZIP\rnyny66\r1\rnB\rnynn"), 0);
  // One wait of ten seconds proves that the delay really took place. Without it the time check
  // below would show nothing.
  EXPECT_EQ(th.clock.sleeps, std::vector<int>{10});
  EXPECT_EQ(th.dir.read("OUT/00640005.OUT"), requestPacket(100, 5));
  // The second system is entered after the wait, and its packet carries the same start time as the
  // first.
  EXPECT_EQ(th.dir.read("OUT/00420001.OUT"), requestPacket(66, 1));
}

// The first request has to pass without the message and the second has to show it, hence a count
// of one and not just a search. The dialog goes on afterwards and ends normally with code 0.
TEST_F(Dialogs, RequestTwiceSaysSo) {
  EXPECT_EQ(request("100\r5\rnFILE.ZIP\rnyyFILE.ZIP\rnynn"), 0);
  EXPECT_EQ(count("You've Already Requested that File!\n"), 1u);
  EXPECT_NE(th.console.out.find("     System 100/5 (Y/N)? "), std::string::npos);
}

// Input that ends anywhere ends the program with exit code 0; a file is
// either untouched or holds whole lines.
TEST_F(Dialogs, EndOfInputAnywhereEndsCleanly) {
  // The keys include the yes to more files, so the longest run ends at the second file name
  // question, when the first entry is already written.
  const std::string attachKeys = "100\r5\rcC:\\DATA\\FILE.ZIP\ryyy";
  // The bound is inclusive: the run with n = 0 has no input at all, and the last one has the full
  // script. In between, the input stops after each single key, also in the middle of a number or a
  // path.
  for (std::size_t n = 0; n <= attachKeys.size(); ++n) {
    SCOPED_TRACE("attach after " + std::to_string(n) + " keys");
    // Each round needs an empty outbound area. A line left by an earlier round would otherwise
    // look like the result of this one.
    std::filesystem::remove_all(th.dir / "OUT");
    std::filesystem::create_directories(th.dir / "OUT");
    // The counter adds up over the runs of one test, so it is reset before each to apply the limit
    // of one read to a single run.
    th.console.readsAfterEnd = 0;
    EXPECT_EQ(attach(attachKeys.substr(0, n)), 0);
    EXPECT_LE(th.console.readsAfterEnd, 1);
    Files files = outbound();
    // No files is a proper result, as the input may end before the confirmation. If there is a
    // file, it must hold the finished line and nothing else may lie beside it.
    if (!files.empty()) {
      EXPECT_EQ(files, (Files{{"00640005.CLO", "^C:\\DATA\\FILE.ZIP\r\n"}}));
    }
  }
  const std::string requestKeys = "100\r5\rnFILE.ZIP\rypw\ryy";
  for (std::size_t n = 0; n <= requestKeys.size(); ++n) {
    SCOPED_TRACE("request after " + std::to_string(n) + " keys");
    std::filesystem::remove_all(th.dir / "OUT");
    std::filesystem::create_directories(th.dir / "OUT");
    th.console.readsAfterEnd = 0;
    EXPECT_EQ(request(requestKeys.substr(0, n)), 0);
    EXPECT_LE(th.console.readsAfterEnd, 1);
    Files files = outbound();
    if (!files.empty()) {
      // With requests a half-done result could also be one file without the other, so the .REQ
      // file and the packet have to be there together.
      EXPECT_EQ(files, (Files{{"00640005.REQ", "FILE.ZIP !PW\r\n"},
                              {"00640005.OUT", requestPacket(100, 5)}}));
    }
  }
}

// The calls made to the machine are recorded across both dialogs, so the count after attach is
// kept and the request must raise it further.
TEST_F(Dialogs, YieldsAroundFlowAndRequestFilesUnderAMultitasker) {
  ctx.mt.setKind(kDoubleDos);
  EXPECT_EQ(attach("100\r5\rcC:\\DATA\\FILE.ZIP\ryynn"), 0);
  std::size_t afterAttach = th.machine.calls.size();
  EXPECT_GT(afterAttach, 0u);
  EXPECT_EQ(request("100\r5\rcFILE.ZIP\rnynn"), 0);
  EXPECT_GT(th.machine.calls.size(), afterAttach);
  // The only calls allowed are those with this one value in AX. Any other call to the machine
  // during the two dialogs would fail the test.
  for (const auto& call : th.machine.calls) EXPECT_EQ(call.in.ax, 0xEE03);
}

// A mailer in a session with the node holds its busy flag: the flow file
// waits until the flag is gone, and the dialog's own flag goes afterwards.
TEST_F(Dialogs, AttachWaitsForTheNodesBusyFlag) {
  // The flag is in upper case on disk while the waiting message spells it .bsy, so the dialog has
  // to find it whatever its case.
  th.dir.write("OUT/00640005.BSY", "");  // a mailer may spell it either way
  th.clock.onSleep = [&] { std::filesystem::remove(th.dir / "OUT/00640005.BSY"); };
  EXPECT_EQ(attach("100\r5\rcC:\\DATA\\FILE.ZIP\ryynn"), 0);
  EXPECT_NE(th.console.out.find("Waiting 10 Seconds for Access to C:\\OUT\\00640005.bsy\n"),
            std::string::npos);
  // Comparing the whole area shows that the entry was written after the wait and that no busy flag
  // remains in either spelling.
  EXPECT_EQ(outbound(), (Files{{"00640005.CLO", "^C:\\DATA\\FILE.ZIP\r\n"}}));
}

TEST_F(Dialogs, UnopenableFlowFileEndsWithCode10) {
  // The outbound directory is missing: the flow file can be neither opened
  // nor created.
  std::filesystem::remove_all(th.dir / "OUT");
  // Code 10 sets this apart from a normal end or an end of input, which both give 0. The
  // confirmation is y, as the flow file is not needed otherwise.
  EXPECT_EQ(attach("100\r5\rcC:\\DATA\\FILE.ZIP\ryynn"), 10);
  EXPECT_NE(th.console.out.find("\nCan't open C:\\OUT\\00640005.CLO - Abort\n"), std::string::npos);
}

TEST_F(Dialogs, UnopenableRequestFileEndsWithCode10) {
  std::filesystem::remove_all(th.dir / "OUT");
  // The message names the .REQ file and not the .CUT packet, so the failure is reported for the
  // request list.
  EXPECT_EQ(request("100\r5\rcFILE.ZIP\rnynn"), 10);
  EXPECT_NE(th.console.out.find("\nCan't open C:\\OUT\\00640005.REQ - Abort\n"), std::string::npos);
}

}  // namespace
}  // namespace kq::mail
