// Attacks through what a board receives, each made with a real zip bundle
// (or a file a mailer could leave) and run through the real kqmail and the
// unpack wrappers: nothing received may name a file that the suite changes,
// reads as its own state, or runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/tests/crafted_bundles.h"
#include "tools/tests/tool_run.h"
#include "tools/tests/tree_snapshot.h"

namespace kq::tools::testing {
namespace {

namespace fs = std::filesystem;

const std::string kKqmail = std::string(KQ_BINARY_DIR) + "/mailproc/kqmail";

// The sample board below a scratch directory, its mail of the hub tossed
// once, with what the attacks aim at: the board's own outbound packet and
// bundle for 100/1, and a file outside the board.
class ReceivedAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_COMMAND("zip");
    // The board may belong to a user without privileges (see unprivileged()).
    ASSERT_EQ(runIn(dir.path(), "mkdir board src bin && cp -R " +
                                    shellQuote(std::string(KQ_SOURCE_DIR) + "/examples/board/.") +
                                    " board/ && cp " + shellQuote(kKqmail) + " board/kqmail && cp " +
                                    shellQuote(std::string(KQ_WRAPPERS_DIR)) + "/kq* bin/")
                  .status,
              0);
    packet = runIn(dir / "board/MAIL/IN", "unzip -p 00000004.MO0").output;
    ASSERT_GT(packet.size(), 58u);
    writeFile(dir / "board/MAIL/OUT/00640001.OUT", packet);
    ASSERT_EQ(runIn(dir / "board", "cp MAIL/IN/00000004.MO0 MAIL/OUT/0000FFFC.TU0").status, 0);
    // Begins like an empty section header, so that a journal naming it
    // would be taken at its word.
    writeFile(dir / "OUTSIDE.DAT", kOutside);
    ASSERT_EQ(kqmail("-U -D").status, 0);
    baseline = board();
  }

  // The board's files outside its inbound directory (the program aside).
  std::map<std::string, std::string> board() {
    auto files = snapshot(dir / "board", "MAIL/IN");
    files.erase("kqmail");
    return files;
  }

  // kqmail run in the board, as the given user when one is named.
  Ran kqmail(const std::string& options, const std::string& user = "") {
    return runIn(dir / "board", user + " env KQ_DRIVE_C=" + shellQuote(dir / "board") +
                                    " PATH=" + shellQuote(dir / "bin") + ":/usr/bin:/bin ./kqmail " +
                                    options + " </dev/null");
  }

  // A zip bundle made by zip from files of the given names in src/.
  void zipBundle(const std::string& bundle, const std::vector<std::pair<std::string, std::string>>& files,
                 const std::string& before = "") {
    runIn(dir.path(), "rm -rf src && mkdir src");
    std::string names;
    for (const auto& [name, bytes] : files) {
      writeFile(dir / ("src/" + name), bytes);
      names += " " + shellQuote(name);
    }
    Ran r = runIn(dir / "src", before + "zip -q ../bundle.zip" + names + " && mv ../bundle.zip " +
                                   shellQuote(dir / ("board/MAIL/IN/" + bundle)));
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // The prefix that runs kqmail as a user without privileges, the board
  // given to it, when the tests run as root; empty otherwise.
  void unprivileged(std::string& user) {
    if (::geteuid() != 0) return;
    KQ_REQUIRE_COMMAND("setpriv");
    // An unused user and group of its own, so that no file here is its.
    ASSERT_EQ(runIn(dir.path(), "chown -R 64999:64999 .").status, 0);
    user = "setpriv --reuid=64999 --regid=64999 --clear-groups";
  }

  bool inInbound(const std::string& name) {
    return fs::exists(fs::symlink_status(dir / ("board/MAIL/IN/" + name)));
  }

  Scratch dir;
  std::string packet;  // the hub's packet of the sample bundle: five messages
  std::map<std::string, std::string> baseline;
  const std::string kOutside = std::string(8, '\0') + "a file outside the board";
};

// A bundle plants a file named like the tosser's journal ("A.PK$", naming a
// section and a file outside the board) beside an empty packet; or a mailer
// leaves the two in the inbound directory. Neither is the suite's state.
TEST_F(ReceivedAttack, APlantedJournalChangesNothing) {
  // As the tosser wrote them: SEC02 back to empty from its header now (two
  // messages), the outside file cut to its first eight bytes.
  const std::string planted =
      "S 0 0 0 C:\\MSGS\\SEC02\nW 2 2 C:\\MSGS\\SEC02\nS 0 0 8 " + dir / "OUTSIDE.DAT" + "\n";
  for (bool inBundle : {true, false}) {
    SCOPED_TRACE(inBundle ? "in a bundle" : "left by a mailer");
    runIn(dir / "board/MAIL/IN", "rm -f ./*");
    if (inBundle) zipBundle("0000FFFF.MO1", {{"A.PK$", planted}, {"A.PKT", ""}});
    else {
      writeFile(dir / "board/MAIL/IN/A.PK$", planted);
      writeFile(dir / "board/MAIL/IN/A.PKT", "");
    }
    Ran first = kqmail("-U -D");
    Ran second = kqmail("-U -D");
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(board(), baseline);
    EXPECT_EQ(readFile(dir / "OUTSIDE.DAT"), kOutside);
    if (inBundle) {
      // Refused, one line each; the bundle, with nothing usable, stays.
      EXPECT_EQ(count(first.output, "A.PK$ left out: "), 1) << first.output;
      EXPECT_EQ(count(first.output, "A.PKT left out: "), 1) << first.output;
      EXPECT_TRUE(inInbound("0000FFFF.MO1"));
      EXPECT_FALSE(inInbound("A.PK$"));
    } else {
      EXPECT_TRUE(inInbound("A.PK$")) << "a received file, left as it is";
    }
  }
}

// Zip entries named "..\OUT\00640001.OUT" (the board's own outbound packet)
// and "..\OUT\0000FFFC.TU0" (its own outgoing bundle): unzip stored such
// names as they are, and the run read them as paths. Only the bundle's true
// packet is tossed.
TEST_F(ReceivedAttack, EntriesNamingTheOutboundDirectoryReachNothing) {
  zipBundle("0000FFFF.MO1", {{"..\\OUT\\00640001.OUT", packet},
                             {"..\\OUT\\0000FFFC.TU0", readFile(dir / "board/MAIL/OUT/0000FFFC.TU0")},
                             {"0000000A.PKT", packet}});
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(count(r.output, " left out: "), 2) << r.output;
  EXPECT_NE(r.output.find("Total Messages Processed:  5\n"), std::string::npos) << r.output;
  auto now = board();
  for (const char* unchanged : {"MAIL/OUT/00640001.OUT", "MAIL/OUT/0000FFFC.TU0", "KQ-BBS.CFG"})
    EXPECT_EQ(now[unchanged], baseline[unchanged]) << unchanged;
  EXPECT_FALSE(inInbound("0000FFFF.MO1")) << "its packet was taken, so -D deletes it";
  // The board's own mail is not tossed a second time: one more copy of the
  // hub's five messages, not two.
  EXPECT_EQ(now["MSGS/SEC02"].size() - baseline["MSGS/SEC02"].size(),
            baseline["MSGS/SEC02"].size() - 8);
}

// A mailer that keeps such a name: the file is one file of the inbound
// directory, tossed as the packet it is, and the outbound packet stays.
TEST_F(ReceivedAttack, AReceivedNameWithBackslashesIsOneFileOfTheInboundDirectory) {
  writeFile(dir / "board/MAIL/IN/..\\OUT\\00640001.OUT", packet);
  writeFile(dir / "board/MAIL/IN/..\\NOWHERE\\00000001.PKT", packet);
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Total Messages Processed:  10\n"), std::string::npos) << r.output;
  EXPECT_EQ(board()["MAIL/OUT/00640001.OUT"], packet);
  EXPECT_EQ(runIn(dir / "board/MAIL/IN", "ls -A").output, "");
}

// A bundle holding one absolute entry beside a good packet: the entry is
// refused, the packet tossed, and the bundle no longer kept for ever.
TEST_F(ReceivedAttack, AnAbsoluteEntryNoLongerKeepsTheBundle) {
  writeFile(dir / "board/MAIL/IN/0000FFFF.MO1",
            kq::tools::testing::zipBundle({{dir / "OUTSIDE.DAT", "overwritten"}, {"0000000A.PKT", packet}}));
  Ran r = kqmail("-U -D");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(count(r.output, "OUTSIDE.DAT left out: an absolute name"), 1) << r.output;
  EXPECT_NE(r.output.find("Total Messages Processed:  5\n"), std::string::npos) << r.output;
  EXPECT_EQ(readFile(dir / "OUTSIDE.DAT"), kOutside);
  EXPECT_FALSE(inInbound("0000FFFF.MO1"));
}

// As a user without privileges. A bundle's packet stored with mode 000
// comes out readable (the unpacker keeps no modes), so it is tossed; a
// packet the mailer left with mode 000 cannot be opened: it gets its line
// and stays, the packets after it are tossed, and the run ends with exit
// code 2, as every later run does until the sysop looks at it.
TEST_F(ReceivedAttack, AsAnUnprivilegedUserAnUnreadablePacketStopsNothing) {
  std::string user;
  unprivileged(user);
  if (HasFatalFailure() || IsSkipped()) return;
  zipBundle("0000FFFF.MO1",
            {{"0000000A.PKT", packet}, {"A.PK$", "S 0 0 0 C:\\MSGS\\SEC02\n"}, {"A.PKT", ""}},
            "chmod 000 0000000A.PKT A.PKT && ");
  writeFile(dir / "board/MAIL/IN/00000001.PKT", packet);
  writeFile(dir / "board/MAIL/IN/00000002.PKT", packet);
  ASSERT_EQ(::chmod((dir / "board/MAIL/IN/00000001.PKT").c_str(), 0), 0);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Ran r = kqmail("-U -D", user);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(count(r.output, "Unable to Open C:\\MAIL\\IN\\00000001.PKT - Abort\n"), 1) << r.output;
    EXPECT_NE(r.output.find("\nKQMAIL Completion.\n"), std::string::npos) << r.output;
    EXPECT_TRUE(inInbound("00000001.PKT"));
  }
  const auto now = board();
  // The bundle's packet and 00000002.PKT: two more copies of the five.
  EXPECT_EQ(now.at("MSGS/SEC02").size() - baseline.at("MSGS/SEC02").size(),
            2 * (baseline.at("MSGS/SEC02").size() - 8));
  EXPECT_FALSE(inInbound("0000FFFF.MO1"));
  EXPECT_FALSE(inInbound("00000002.PKT"));
  EXPECT_EQ(runIn(dir / "board/MAIL/IN", "ls -A").output, "00000001.PKT\n");
}

// Links left in the inbound directory under the names a run takes: to a
// packet the run's user may not reach, to nothing, to the board's own
// outgoing bundle, under a TIC name and under a name that would drive the
// terminal. None is followed, unpacked, tossed or deleted, and none stops
// the run: each gets its line, its name escaped, and the packet beside them
// is tossed.
TEST_F(ReceivedAttack, LinksInTheInboundDirectoryAreNamedAndPassedOver) {
  std::string user;
  unprivileged(user);
  if (HasFatalFailure() || IsSkipped()) return;
  runIn(dir / "board/MAIL/IN", "rm -f ./*");
  ASSERT_EQ(runIn(dir.path(), "mkdir closed").status, 0);
  writeFile(dir / "closed/SECRET.PKT", packet);
  const std::string in = dir / "board/MAIL/IN/";
  fs::create_symlink(dir / "closed/SECRET.PKT", in + "00000003.PKT");
  fs::create_symlink(dir / "nothing", in + "00000004.PKT");
  fs::create_symlink(dir / "board/MAIL/OUT/0000FFFC.TU0", in + "0000FFFF.MO1");
  fs::create_symlink(dir / "nothing", in + "00000005.TIC");
  // A name that would clear the terminal and set its title.
  fs::create_symlink(dir / "nothing", in + "\x1b[2J\x1b]0;x\x07.PKT");
  writeFile(in + "00000002.PKT", packet);
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  Ran r = kqmail("-U -D", user);
  ::chmod((dir / "closed").c_str(), 0700);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(count(r.output, " is a symbolic link; left as it is"), 5) << r.output;
  EXPECT_EQ(count(r.output, "kqmail: C:\\MAIL\\IN\\\\x1B[2J\\x1B]0;x\\x07.PKT is a symbolic link"), 1) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  EXPECT_NE(r.output.find("Total Messages Processed:  5\n"), std::string::npos) << r.output;
  const auto now = board();
  EXPECT_EQ(now.at("MAIL/OUT/0000FFFC.TU0"), baseline.at("MAIL/OUT/0000FFFC.TU0"));
  EXPECT_EQ(now.at("MSGS/SEC02").size() - baseline.at("MSGS/SEC02").size(), baseline.at("MSGS/SEC02").size() - 8);
  EXPECT_EQ(readFile(dir / "closed/SECRET.PKT"), packet);
  EXPECT_EQ(runIn(dir / "board/MAIL/IN", "ls -A | wc -l").output, "5\n");
}

}  // namespace
}  // namespace kq::tools::testing
