// A run killed while it places a bundle's packets, with a second run going
// on beside it: the second run never tosses what the dead run placed while
// the dead run's note is unsettled, and takes that note back before it
// unpacks the bundle itself, so every message is filed once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "common/crc32.h"
#include "common/format.h"
#include "mailproc/kqmail.h"
#include "mailproc/tests/toss_board.h"

namespace kq::mail::testing {
namespace {

const std::string kCommands = "C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\nKQUNZIP\r\n";

// The end of a process killed at one point: nothing after it runs, but the
// files it held are let go.
struct Killed : std::runtime_error {
  Killed() : std::runtime_error("killed") {}
};

// Kills the run at the n-th rename of a staged file into the inbound
// directory.
class KillingFileSystem : public kq::testing::ForwardingFileSystem {
 public:
  KillingFileSystem(FileSystem& inner, int at) : ForwardingFileSystem(inner), at_(at) {}
  FileError rename(std::string_view from, std::string_view to) override {
    if (from.find(".KQUNPK") != std::string_view::npos && ++renames_ == at_) throw Killed();
    return inner_.rename(from, to);
  }

 private:
  int at_, renames_ = 0;
};

class Takeover : public ::testing::Test {
 protected:
  Takeover() {
    b.definitions(kCommands);
    b.inbound("0000FFFF.TU0", "PK\x03\x04");
    // Each bundle's archiver leaves its packets in the current directory.
    b.t.process.onShell = [this](const CommandLine& line) {
      const std::string text = line.text();
      for (const auto& [bundle, packets] : contents)
        if (text.find(bundle) != std::string::npos) {
          for (const auto& [name, messages] : packets) std::ofstream(name, std::ios::binary) << packet(messages);
          if (auto hook = hooks.find(bundle); hook != hooks.end()) hook->second();
        }
      return 0;
    };
  }

  // The first run, killed after it placed the first of the bundle's two
  // packets.
  void firstRunKilledWhilePlacing() {
    KillingFileSystem fs(b.host().fs, 2);
    Host h = b.t.hostWith(fs);
    std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-D"};
    EXPECT_THROW(kq::testing::runProgram(kq::mail::run, h, args), Killed);
    ASSERT_TRUE(b.inInbound("0000FFFF.TU0"));
  }

  // Holds what the dead run held while it was alive, as a run at work does.
  void holdWhileAlive(const std::string& path) {
    OpenResult r = b.host().fs.open(path, {Access::Read, Share::DenyReadWrite, Disposition::OpenExisting});
    ASSERT_TRUE(r) << path;
    held.push_back(std::move(r.file));
  }

  void expectEachOnce() {
    std::map<std::string, int> seen, want;
    for (int k = 1; k <= 3; ++k)
      for (const auto& m : b.section(k).messages) ++seen[m.header.subject()];
    for (const auto& [bundle, packets] : contents)
      for (const auto& [name, messages] : packets)
        for (const auto& m : messages) want[m.subject] = 1;
    EXPECT_EQ(seen, want);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(b.t.dir / "IN"))
      if (e.path().filename() != ".keep") left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }

  Board b;
  std::map<std::string, std::map<std::string, std::vector<PackedMessage>>> contents = {
      {"0000FFFF.TU0", {{"A1.PKT", mixed("A1-", 6)}, {"A2.PKT", mixed("A2-", 4)}}},
      {"00000001.MO0", {{"C1.PKT", mixed("C1-", 3)}}},
      {"00000002.WE0", {{"D1.PKT", mixed("D1-", 2)}}},
  };
  std::map<std::string, std::function<void()>> hooks;
  std::vector<std::unique_ptr<File>> held;
};

// The dead run's note is still held when the second run starts and let go
// before it comes to the bundle: the second run unpacks the bundle, but
// takes back the dead run's placement first.
TEST_F(Takeover, ABundleIsTakenBackFromADeadRunBeforeItIsUnpackedAgain) {
  contents.erase("00000002.WE0");
  firstRunKilledWhilePlacing();
  holdWhileAlive("C:\\BBS\\MSGS\\UNPK0000.JNL");
  b.inbound("00000001.MO0", "PK\x03\x04");
  hooks["00000001.MO0"] = [this] { held.clear(); };  // the first run dies now
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  expectEachOnce();
}

// The dead run dies only after the second run has passed its bundle over:
// what it placed waits for the run that takes its placement back.
TEST_F(Takeover, PacketsOfAPlacementCutShortAreNotTossedBesideIt) {
  firstRunKilledWhilePlacing();
  holdWhileAlive("C:\\BBS\\MSGS\\UNPK0000.JNL");
  holdWhileAlive("C:\\IN\\0000FFFF.TU0");
  b.inbound("00000001.MO0", "PK\x03\x04");
  b.inbound("00000002.WE0", "PK\x03\x04");
  hooks["00000002.WE0"] = [this] { held.clear(); };
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  expectEachOnce();
}

// Lets another run begin a placement right after this run has read the
// placement notes: its note, naming its staging directory, and then the
// directory with a packet the archiver is writing.
class RaceFileSystem : public kq::testing::ForwardingFileSystem {
 public:
  RaceFileSystem(FileSystem& inner, std::function<void()> race) : ForwardingFileSystem(inner), race_(std::move(race)) {}
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override {
    std::vector<DirEntry> found = inner_.find(pattern, attributes);
    if (race_ && pattern.find("UNPK????.JNL") != std::string_view::npos) std::exchange(race_, nullptr)();
    return found;
  }

 private:
  std::function<void()> race_;
};

TEST_F(Takeover, AStagingDirectoryMadeWhileTheRunStartsIsLeftToItsRun) {
  contents.clear();
  RaceFileSystem fs(b.host().fs, [this] {
    const std::string lines = "B C:\\IN\\0000FFFF.TU0\nS C:\\IN\\.KQUNPK0000\n";
    b.t.dir.write("BBS/MSGS/UNPK0000.JNL", lines + format("E %08x\n", crc32(lines)));
    holdWhileAlive("C:\\BBS\\MSGS\\UNPK0000.JNL");
    b.t.dir.write("IN/.KQUNPK0000/A1.PKT", packet(mixed("A1-", 2)));
  });
  Host h = b.t.hostWith(fs);
  holdWhileAlive("C:\\IN\\0000FFFF.TU0");
  std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-D"};
  EXPECT_EQ(kq::testing::runProgram(kq::mail::run, h, args), 0) << b.out();
  EXPECT_TRUE(b.t.dir.exists("IN/.KQUNPK0000/A1.PKT")) << b.out() << ::testing::PrintToString(b.problems());
}

// Kills the run as it removes its placement note, after its bundle went.
class KilledAtNoteRemoval : public kq::testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  FileError remove(std::string_view path) override {
    if (path.find("UNPK") != std::string_view::npos) throw Killed();
    return inner_.remove(path);
  }
};

// A run killed once it had placed a bundle whole and deleted it, its note
// not yet removed; a new bundle of the same name arrives before the next
// run. That run finishes the old placement, whose packets stay, and
// unpacks the new bundle as one of its own.
TEST_F(Takeover, ANewBundleOfTheSameNameLeavesTheFinishedPlacementsPackets) {
  contents.erase("00000001.MO0");
  contents.erase("00000002.WE0");
  {
    KilledAtNoteRemoval fs(b.host().fs);
    Host h = b.t.hostWith(fs);
    std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-D"};
    EXPECT_THROW(kq::testing::runProgram(kq::mail::run, h, args), Killed);
  }
  ASSERT_FALSE(b.inInbound("0000FFFF.TU0"));
  ASSERT_TRUE(b.inInbound("A1.PKT") && b.inInbound("A2.PKT"));
  // The sender's next bundle, under the same name, with other packets.
  b.inbound("0000FFFF.TU0", "PK\x03\x04 the next one");
  contents["0000FFFF.TU0"] = {{"B1.PKT", mixed("B1-", 5)}};
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  std::map<std::string, int> seen;
  for (int k = 1; k <= 3; ++k)
    for (const auto& m : b.section(k).messages) ++seen[m.header.subject()];
  std::map<std::string, int> want;
  for (const std::string prefix : {"A1-", "A2-"})
    for (int i = 0; i < (prefix == "A1-" ? 6 : 4); ++i) want[prefix + std::to_string(i)] = 1;
  for (int i = 0; i < 5; ++i) want["B1-" + std::to_string(i)] = 1;
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(b.journals().empty());
}

// A note of a run that died while the inbound directory was another one
// names nothing this run may take back; the packets of the inbound
// directory that bear names it lists are tossed as any others.
TEST_F(Takeover, ANoteOfAnotherInboundDirectoryHoldsNoPacketBack) {
  contents.clear();
  std::filesystem::remove(b.t.dir / "IN/0000FFFF.TU0");
  const std::string start = "B C:\\OLD\\0000FFFF.TU0\nS C:\\OLD\\.KQUNPK0000\n";
  const std::string list = "N 1\nF 10 00000000\tA.PKT\tA.PKT\n";
  b.t.dir.write("BBS/MSGS/UNPK0000.JNL", start + format("E %08x\n", crc32(start)) + list +
                                             format("E %08x\n", crc32(list)));
  const auto messages = mixed("P-", 3);
  b.inbound("A.PKT", packet(messages));
  EXPECT_EQ(b.kqmail({"-U", "-D"}), 0) << b.out();
  std::map<std::string, int> seen;
  for (int k = 1; k <= 3; ++k)
    for (const auto& m : b.section(k).messages) ++seen[m.header.subject()];
  EXPECT_EQ(seen, (std::map<std::string, int>{{"P-0", 1}, {"P-1", 1}, {"P-2", 1}}));
  EXPECT_TRUE(b.t.dir.exists("BBS/MSGS/UNPK0000.JNL"));
}

}  // namespace
}  // namespace kq::mail::testing
