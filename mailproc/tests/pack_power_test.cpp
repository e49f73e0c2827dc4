// The pack run against a power cut before each of its file changes in turn,
// and against a full disk: after a run that recovers, every new message has
// gone out exactly once (in a listed bundle, an outbound packet or a working
// packet left for the next bundle) and is marked sent.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "mailproc/jobs.h"
#include "mailproc/tests/pack_fixture.h"
#include "platform/exit.h"
#include "platform/testing/fault_fs.h"

namespace kq::mail::packtest {
namespace {

using kq::testing::FaultInjectionFileSystem;

std::vector<StoredMessage> named(const std::string& tag, int count, uint16_t destNode = 0) {
  std::vector<StoredMessage> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    out[i].subject = tag + "-" + std::to_string(i + 1);
    out[i].body = i == 1 ? "" : "Text of " + out[i].subject + "\r" + std::string(100 + 40 * i, 'x') + "\r";
    out[i].destNet = 100;
    out[i].destNode = destNode;
  }
  return out;
}

class PackCut : public PackBoard {
 protected:
  // Two feed groups and net mail; the board as it is before any run.
  void freshBoard() {
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
    ctx.config.sections = {};
    netSection(1, "", named("NET", 2, 1));
    echoSection(2, "SYSOP", 100, 1, "", named("SYSOP", 5));
    echoSection(3, "CHAT", 100, 1, "", named("CHAT", 3));
    echoSection(4, "OTHER", 200, 2, "CK", named("OTHER", 2));
    config_ = ctx.config;
  }

  // The archiver double of the fixture, which runs only while there is power.
  void archiver(FaultInjectionFileSystem& fs) {
    fakeArchiver();
    auto bundle = th.process.onShell;
    th.process.onShell = [&fs, bundle](const CommandLine& line) {
      return fs.isCut() ? 1 : bundle(line);
    };
  }

  int pack(FileSystem& fs) {
    Host h = th.hostWith(fs);
    MailContext c(h);
    c.config = config_;
    c.run = ctx.run;
    c.buffer.allocate();
    try {
      packRun(c, "C:\\OUT");
      return -1;
    } catch (const ProgramExit& e) {
      return e.code;
    }
  }

  // How often each subject will reach the feed nodes: the bundles the flow
  // files list, the outbound packets, and working packets still to be
  // bundled.
  std::map<std::string, int> delivered() {
    std::vector<std::string> packets;
    for (const std::string& name : outboundNames()) {
      const std::string ext = name.substr(name.size() - 3);
      if (ext == "PKT" || ext.substr(1) == "UT") packets.push_back(th.dir.read("OUT/" + name));
      if (ext.substr(1) != "LO") continue;
      std::string text = th.dir.read("OUT/" + name);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line[0] == '^' || line[0] == '#') line.erase(0, 1);
        const std::string file = line.substr(line.rfind('\\') + 1);
        EXPECT_TRUE(th.dir.exists("OUT/" + file)) << name << " lists " << line << ", which is gone";
        if (th.dir.exists("OUT/" + file))
          for (const std::string& p : bundlePackets(file)) {
            // What travels is whole: header, messages and closing word.
            EXPECT_TRUE(parsePacket(p).closed) << file << " holds a packet of " << p.size() << " bytes";
            packets.push_back(p);
          }
      }
    }
    std::map<std::string, int> seen;
    for (const std::string& p : packets)
      for (const auto& m : parsePacket(p).messages) ++seen[m.subject];
    return seen;
  }

  void expectExactlyOnce(const std::string& when) {
    SCOPED_TRACE(when);
    std::map<std::string, int> seen = delivered();
    std::map<std::string, int> want;
    for (const auto& [tag, n] : std::vector<std::pair<std::string, int>>{
             {"NET", 2}, {"SYSOP", 5}, {"CHAT", 3}, {"OTHER", 2}})
      for (int i = 1; i <= n; ++i) want[tag + "-" + std::to_string(i)] = 1;
    EXPECT_EQ(seen, want);
    for (int s = 1; s <= 4; ++s)
      for (uint16_t a : attributesOf(th.dir.read(sectionPath(s))))
        EXPECT_EQ(a & kAttrExported, kAttrExported) << "section " << s;
    EXPECT_FALSE(th.dir.exists("OUT/KQPACK.JNL"));
  }

  Settings config_;
};

TEST_F(PackCut, EveryCutRecoversToExactlyOnce) {
  freshBoard();
  int64_t changes = 0;
  {
    FaultInjectionFileSystem fs(th.host().fs, th.dir.path());
    archiver(fs);
    ASSERT_EQ(pack(fs), -1) << th.console.errors.size();
    changes = fs.changes();
  }
  expectExactlyOnce("a run without a cut");
  ASSERT_GT(changes, 40);
  std::printf("pack run of %lld changes\n", static_cast<long long>(changes));

  for (int64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE("power cut before change " + std::to_string(n) + " of " + std::to_string(changes));
    freshBoard();
    FaultInjectionFileSystem fs(th.host().fs, th.dir.path());
    archiver(fs);
    fs.cutBeforeChange(n);
    pack(fs);
    ASSERT_TRUE(fs.isCut());
    fs.revive();
    if (n % 5 == 0) {
      // The power goes again while the next run recovers.
      fs.cutBeforeChange(1 + n % 7);
      pack(fs);
      fs.powerCut();
      fs.revive();
    }
    EXPECT_EQ(pack(fs), -1);
    expectExactlyOnce("after the recovering run");
    if (HasFailure()) break;
  }
}

// A disk that fills while the working packet is written: the run ends with
// its reason, nothing half-written is bundled, and once there is room again
// every message goes exactly once.
TEST_F(PackCut, AFullDiskLosesNothingAndSendsNothingTwice) {
  for (int64_t room : {0, 40, 80, 120, 200, 300, 900, 1500, 2500, 4000}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    freshBoard();
    th.console.errors.clear();
    FaultInjectionFileSystem fs(th.host().fs, th.dir.path());
    archiver(fs);
    fs.setRoom(room);
    const int code = pack(fs);
    if (fs.fullWrites() > 0) {
      EXPECT_NE(code, -1);
      bool named = false;
      for (const std::string& e : th.console.errors) named = named || e.find("No space left on device") != std::string::npos;
      EXPECT_TRUE(named) << ::testing::PrintToString(th.console.errors);
    }
    fs.setRoom(std::nullopt);
    EXPECT_EQ(pack(fs), -1);
    expectExactlyOnce("after a run with room");
  }
}

// The end of a process killed at one point: nothing after it runs.
struct Killed : std::runtime_error {
  Killed() : std::runtime_error("killed") {}
};

// Kills the run at its first write to the pack journal.
class KilledAtJournal : public kq::testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  OpenResult open(std::string_view path, OpenMode mode) override {
    OpenResult r = inner_.open(path, mode);
    if (r && path.size() >= 10 && path.substr(path.size() - 10) == "KQPACK.JNL")
      r.file = std::make_unique<Dying>(std::move(r.file));
    return r;
  }

 private:
  struct Dying : kq::testing::ForwardingFile {
    using ForwardingFile::ForwardingFile;
    bool write(const void*, std::size_t) override { throw Killed(); }
  };
};

// A run killed as it began its first working packet left the packet's
// file, empty, and no note of it: the next run sends every message once
// and no packet of no bytes.
TEST_F(PackCut, ARunKilledAsItBeganAPacketLeavesNothingHollowToBundle) {
  freshBoard();
  fakeArchiver();
  KilledAtJournal dying(th.host().fs);
  EXPECT_THROW(pack(dying), Killed);
  EXPECT_EQ(pack(th.host().fs), -1);
  expectExactlyOnce("after the next run");
}

}  // namespace
}  // namespace kq::mail::packtest
