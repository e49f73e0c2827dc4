// USRMIGR as a sysop runs it: files in a board directory, the console's text.
#include "userconv/usrmigr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/testing/fault_fs.h"
#include "platform/testing/test_host.h"
#include "tools/user_file.h"

namespace kq::usrmigr {
namespace {

using kq::testing::FaultInjectionFileSystem;
using kq::testing::TestHost;
using tools::oldUserFile;

// The empty name stands at index 3, so it shows up as record 0003 on the console, and ten old
// records make nine new ones.
std::vector<std::string> tenCallersFourthEmpty() {
  return {"ANN", "BEN", "CAL", "", "DOT", "EVE", "FAY", "GUS", "HAL", "IDA"};
}

// The first argument stands for the program's own path, which run skips: the old name is args[1]
// and the new one args[2].
int migrate(TestHost& t, const std::string& oldName = "USERS.OLD", const std::string& newName = "USERS.NEW") {
  return kq::testing::runProgram(run, t.host(), {"usrmigr", oldName, newName});
}

// The caller names of a new user file, record by record.
std::vector<std::string> newCallers(const std::string& file) {
  std::vector<std::string> names;
  // Each name is read from the start of its record to the first NUL, so this suits names shorter
  // than the 29-byte field; a full one would run on into the next field. A piece under 256 bytes
  // at the end is passed over silently, which is why callers that care also check the size.
  for (std::size_t at = 0; at + 256 <= file.size(); at += 256) names.emplace_back(file.c_str() + at);
  return names;
}

TEST(Usrmigr, LeavesOutEmptyRecordsAndSaysSo) {
  TestHost t;
  t.dir.write("USERS.OLD", oldUserFile(tenCallersFourthEmpty()));
  EXPECT_EQ(migrate(t, "USERS.OLD", "users.new"), 0);
  // A record's line starts with its line break instead of ending with one, so the bypass text or
  // the caller follows on the same line. The numbers count old records: DOT stays 0004 although it
  // becomes the fourth new record. The last line repeats the new name as it was typed, here in
  // lower case.
  EXPECT_EQ(t.console.out,
            "\nProcessing Record 0000 (Caller ANN)"
            "\nProcessing Record 0001 (Caller BEN)"
            "\nProcessing Record 0002 (Caller CAL)"
            "\nProcessing Record 0003                        Empty Record Bypassed"
            "\nProcessing Record 0004 (Caller DOT)"
            "\nProcessing Record 0005 (Caller EVE)"
            "\nProcessing Record 0006 (Caller FAY)"
            "\nProcessing Record 0007 (Caller GUS)"
            "\nProcessing Record 0008 (Caller HAL)"
            "\nProcessing Record 0009 (Caller IDA)"
            "\nNew File users.new has been Written\n");
  const std::string written = t.dir.read("users.new");
  EXPECT_EQ(written.size(), 9u * 256);
  EXPECT_EQ(newCallers(written),
            (std::vector<std::string>{"ANN", "BEN", "CAL", "DOT", "EVE", "FAY", "GUS", "HAL", "IDA"}));
  EXPECT_TRUE(t.console.errors.empty());
  EXPECT_FALSE(t.dir.exists("users.new$"));
}

// Records are read until a read comes back short; the short rest is no record.
TEST(Usrmigr, IgnoresAShortLastPiece) {
  struct Case {
    std::size_t records, extra;
    std::size_t written;  // new records
  };
  // 127 bytes is the longest rest that is still no record. Three records and 127 bytes make 511
  // bytes: three full reads, then a short one that ends the loop. An old file without any full
  // record still succeeds and gives an empty new file.
  const Case cases[] = {{0, 0, 0}, {0, 127, 0}, {1, 0, 1}, {1, 1, 1}, {3, 127, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records and " + std::to_string(c.extra) + " bytes");
    TestHost t;
    // The name must not be empty, or the records would be bypassed and nothing written.
    std::string file = oldUserFile(std::vector<std::string>(c.records, "ZED"));
    file += std::string(c.extra, 'Z');
    t.dir.write("USERS.OLD", file);
    EXPECT_EQ(migrate(t), 0);
    EXPECT_EQ(t.dir.read("USERS.NEW").size(), c.written * 256);
    // One line break comes before each record's line and two stand around the closing message, so
    // three records give five.
    EXPECT_EQ(std::count(t.console.out.begin(), t.console.out.end(), '\n'), c.records + 2);
    EXPECT_NE(t.console.out.find("New File USERS.NEW has been Written\n"), std::string::npos);
  }
}

TEST(Usrmigr, UsageWithFewerThanTwoNames) {
  // With the program's path counted, these lists hold one and two entries; run wants three before
  // it looks at any file.
  for (auto args : {std::vector<std::string>{"usrmigr"}, std::vector<std::string>{"usrmigr", "USERS.OLD"}}) {
    TestHost t;
    t.dir.write("USERS.OLD", oldUserFile({"ANN"}));
    EXPECT_EQ(kq::testing::runProgram(run, t.host(), args), 1);
    EXPECT_EQ(t.console.out,
              "Convert existing user file from old format to new format\n"
              "Syntax: USRMIGR old_file_name new_file_name\n");
    EXPECT_EQ(std::filesystem::directory_iterator(t.dir.path())->path().filename(), "USERS.OLD");
  }
}

TEST(Usrmigr, AMissingOldFileChangesNothing) {
  TestHost t;
  // The old file is opened before the temporary file is created, so this failure comes while the
  // new name and its temporary one are still untouched.
  t.dir.write("USERS.NEW", "earlier");
  EXPECT_EQ(migrate(t), 1);
  EXPECT_EQ(t.console.out, "");
  ASSERT_EQ(t.console.errors.size(), 1u);
  EXPECT_NE(t.console.errors[0].find("USERS.OLD"), std::string::npos);
  EXPECT_EQ(t.dir.read("USERS.NEW"), "earlier");
  EXPECT_FALSE(t.dir.exists("USERS.NEW$"));
}

// Naming the one user file twice, however spelt, would put the new file in
// the place of the only copy of the old one.
TEST(Usrmigr, RefusesTheSameFileUnderTwoNames) {
  struct Case {
    const char* name;
    const char* newName;
    const char* link;  // made to USERS.OLD first
    bool hard;
  };
  // In the last case C:\USERS itself matches nothing, but with the "$" added it becomes USERS$, a
  // link to the old file. Only the second comparison in run, old name against temporary name,
  // catches that.
  const Case cases[] = {
      {"the same name", "USERS.OLD", nullptr, false},
      {"another spelling", "c:/Users.Old", nullptr, false},
      {"a hard link", "C:\\LINKED.DAT", "LINKED.DAT", true},
      {"a symbolic link", "C:\\LINKED.DAT", "LINKED.DAT", false},
      {"the new file's temporary name", "C:\\USERS", "USERS$", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    t.env.set("KQ_DRIVE_C", t.dir.path());
    const std::string old = oldUserFile(tenCallersFourthEmpty());
    t.dir.write("USERS.OLD", old);
    if (c.link && c.hard) std::filesystem::create_hard_link(t.dir / "USERS.OLD", t.dir / c.link);
    if (c.link && !c.hard) std::filesystem::create_symlink(t.dir / "USERS.OLD", t.dir / c.link);
    EXPECT_EQ(migrate(t, "C:\\USERS.OLD", c.newName), 1);
    EXPECT_EQ(t.console.out, "");
    ASSERT_EQ(t.console.errors.size(), 1u);
    EXPECT_NE(t.console.errors[0].find("the same file"), std::string::npos);
    EXPECT_EQ(t.dir.read("USERS.OLD"), old);
  }
}

TEST(Usrmigr, ReplacesAnEarlierNewFileAndTakesOverALeftTemporaryFile) {
  TestHost t;
  t.dir.write("USERS.OLD", oldUserFile({"ANN", "BEN"}));
  // Ten records are longer than the two that replace them, so any rest of the earlier file would
  // show up as extra names.
  t.dir.write("USERS.NEW", std::string(10 * 256, 'x'));
  t.dir.write("USERS.NEW$", "left by a killed run");
  EXPECT_EQ(migrate(t), 0);
  EXPECT_EQ(newCallers(t.dir.read("USERS.NEW")), (std::vector<std::string>{"ANN", "BEN"}));
  EXPECT_FALSE(t.dir.exists("USERS.NEW$"));
}

// A full disk or a failing read: the fixed message (for the writes), the
// cause on stderr, exit code 1, and the earlier new file as it was.
TEST(Usrmigr, AFailedWriteOrReadLeavesTheEarlierNewFile) {
  struct Case {
    const char* name;
    std::optional<int64_t> room;
    int64_t badReadFrom;  // -1: none
    bool writeMessage;
  };
  // A thousand records need 256000 bytes, so the third case lacks just one. Whether a write or the
  // commit reports it, the same message is printed. The read error lies five bytes into record
  // 600, after many records have been converted.
  const Case cases[] = {
      {"no room at all", 0, -1, true},
      {"room for two records", 512, -1, true},
      {"room for all but the last byte", 1000 * 256 - 1, -1, true},
      {"a read error in the old file", std::nullopt, 600 * 128 + 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    t.dir.write("USERS.OLD", oldUserFile(std::vector<std::string>(1000, "ANN")));
    t.dir.write("USERS.NEW", "earlier");
    FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    fs.setRoom(c.room);
    if (c.badReadFrom >= 0) fs.failReads("USERS.OLD", c.badReadFrom);
    Host host = t.hostWith(fs);
    EXPECT_EQ(kq::testing::runProgram(run, host, {"usrmigr", "USERS.OLD", "USERS.NEW"}), 1);
    const std::string tail = "Error writing to new file...  Abort";
    // The message has no line break and is the last thing printed, so the end of the output is
    // compared. The size is checked first because the unsigned subtraction would wrap on a shorter
    // output.
    EXPECT_EQ(t.console.out.size() >= tail.size() &&
                  t.console.out.compare(t.console.out.size() - tail.size(), tail.size(), tail) == 0,
              c.writeMessage)
        << t.console.out.substr(t.console.out.size() > 80 ? t.console.out.size() - 80 : 0);
    EXPECT_EQ(t.console.out.find("has been Written"), std::string::npos);
    ASSERT_EQ(t.console.errors.size(), 1u);
    EXPECT_NE(t.console.errors[0].find(c.writeMessage ? "No space left" : "Input/output error"),
              std::string::npos)
        << t.console.errors[0];
    EXPECT_EQ(t.dir.read("USERS.NEW"), "earlier");
    // No code in run removes the temporary file on an error return; that is left to Replacement
    // when it goes without a successful commit.
    EXPECT_FALSE(t.dir.exists("USERS.NEW$"));
  }
}

// The power fails at any point of a run, or right after it: afterwards the
// new file's name holds the earlier file or the whole new one, never a part,
// and the whole one once the run has said it is written.
TEST(Usrmigr, APowerCutLeavesTheEarlierOrTheWholeNewFile) {
  // 768 bytes against the new file's 10240: the size alone tells the two apart, and any other size
  // is a part.
  const std::string earlier(3 * 256, 'e');
  std::string complete;
  bool finished = false;
  // Each turn cuts one change later, until a run ends before its cut is reached. The bound of 200
  // keeps the loop from going on forever if that never happens.
  for (int64_t cut = 1; !finished && cut < 200; ++cut) {
    SCOPED_TRACE(cut);
    TestHost t;
    t.dir.write("USERS.OLD", oldUserFile(std::vector<std::string>(40, "ANN")));
    t.dir.write("USERS.NEW", earlier);
    FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    fs.cutBeforeChange(cut);
    Host host = t.hostWith(fs);
    const int code = kq::testing::runProgram(run, host, {"usrmigr", "USERS.OLD", "USERS.NEW"});
    // This is asked before the cut below, which is made only for a run that got through by itself.
    finished = !fs.isCut();
    // A cut right after a run that ended: what it reported is on the disk.
    if (finished) fs.powerCut();
    fs.revive();
    const std::string now = t.dir.read("USERS.NEW");
    if (finished) {
      EXPECT_EQ(code, 0);
      complete = now;
    }
    EXPECT_TRUE(now == earlier || now.size() == 40 * 256) << now.size();
    // The right size could still hold wrong data, so the names are checked as well. An interrupted
    // run may already have the new file in place.
    if (now != earlier) {
      EXPECT_EQ(newCallers(now), std::vector<std::string>(40, "ANN"));
    }
  }
  EXPECT_TRUE(finished);
  // The check in the loop also accepts the earlier file; this one demands the new file after the
  // run that finished.
  EXPECT_EQ(complete.size(), 40u * 256);
}

TEST(Usrmigr, AHundredThousandRecords) {
  TestHost t;
  std::vector<std::string> callers(100000, "ANN");
  callers[99999] = "LAST ONE";
  callers[50000] = "";
  t.dir.write("USERS.OLD", oldUserFile(callers));
  EXPECT_EQ(migrate(t), 0);
  const std::string written = t.dir.read("USERS.NEW");
  // This has to stop the test on a wrong size, because the next check points straight into the
  // last record at 99998 * 256.
  ASSERT_EQ(written.size(), 99999u * 256);
  EXPECT_STREQ(written.c_str() + 99998 * 256, "LAST ONE");
  // The number is padded to four digits but not cut to them, and it counts the bypassed record:
  // old record 99999 is new record 99998.
  EXPECT_NE(t.console.out.find("\nProcessing Record 99999 (Caller LAST ONE)\nNew File"), std::string::npos);
}

}  // namespace
}  // namespace kq::usrmigr
