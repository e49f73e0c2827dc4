// The deletion of a tossed packet is the toss's commit: a packet that
// cannot be deleted is named to the sysop and the run does not end as a
// success, yet its messages are never filed a second time, however many
// runs find it still there.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "mailproc/kqmail.h"
#include "mailproc/tests/toss_board.h"

namespace kq::mail::testing {
namespace {

// Refuses to delete the files whose path ends in the given name, as a
// read-only medium or an inbound directory the run may not write does.
class KeepingFileSystem : public kq::testing::ForwardingFileSystem {
 public:
  KeepingFileSystem(FileSystem& inner, std::string name) : ForwardingFileSystem(inner), name_(std::move(name)) {}
  FileError remove(std::string_view path) override {
    if (path.size() >= name_.size() && path.substr(path.size() - name_.size()) == name_)
      return FileError(FileError::NoPermission, EACCES);
    return inner_.remove(path);
  }

 private:
  std::string name_;
};

std::map<std::string, int> filed(const Board& b) {
  std::map<std::string, int> seen;
  for (int k = 1; k <= 3; ++k)
    for (const auto& m : b.section(k).messages) ++seen[m.header.subject()];
  return seen;
}

TEST(TossCommit, APacketThatCannotBeDeletedIsReportedAndNeverTossedTwice) {
  Board b;
  const auto first = mixed("A", 12), second = mixed("B", 5);
  b.inbound("00000001.PKT", packet(first));
  b.inbound("00000002.PKT", packet(second));
  std::map<std::string, int> want;
  for (const auto* set : {&first, &second})
    for (const auto& m : *set) want[m.subject] = 1;

  KeepingFileSystem keeping(b.host().fs, "00000001.PKT");
  Host h = b.t.hostWith(keeping);
  std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " with the packet undeletable");
    b.t.console.errors.clear();
    EXPECT_EQ(kq::testing::runProgram(kq::mail::run, h, args), 2) << b.out();
    EXPECT_EQ(filed(b), want);
    EXPECT_TRUE(b.inInbound("00000001.PKT"));
    EXPECT_FALSE(b.inInbound("00000002.PKT"));
    bool named = false;
    for (const std::string& line : b.problems())
      named = named || (line.find("00000001.PKT") != std::string::npos &&
                        line.find("cannot be deleted") != std::string::npos);
    EXPECT_TRUE(named) << ::testing::PrintToString(b.problems());
  }

  // Once it can go, the next run deletes it and files nothing again.
  b.t.console.errors.clear();
  EXPECT_EQ(b.unpack(), 0) << b.out();
  EXPECT_EQ(filed(b), want);
  EXPECT_FALSE(b.inInbound("00000001.PKT"));
  EXPECT_TRUE(b.journals().empty());
  EXPECT_TRUE(b.problems().empty()) << ::testing::PrintToString(b.problems());
}

}  // namespace
}  // namespace kq::mail::testing
