// KQCNFCFG against KQCOMM's own handler and the host's NetBIOS: START and
// STOP in any case with every progress line, each control block as it goes
// to interrupt 5Ch, the conference name area afterwards, START twice, STOP
// without START, the syntax lines, no NetBIOS, no KQCOMM, names that cannot
// be added.
#include "lanconf/kqcnfcfg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/name_table.h"
#include "platform/ncb.h"
#include "platform/testing/fake_name_server.h"
#include "platform/testing/test_host.h"
#include "resident/kqcomm.h"

namespace kq::lanconf {
namespace {

using testing::SharedMemoryNames;

constexpr uint16_t kAreaSeg = HostMachine::kLoadSegment + resident::kDataParagraph;
constexpr uint16_t kAreaAt = resident::kCommAreaAt;

// The progress lines of both runs, after their first line.
const std::string kProgress =
    "Processing Main KQ-BBS Conference   Done\n"
    "Processing Conference 1   Done\n"
    "Processing Conference 2   Done\n"
    "Processing Conference 3   Done\n"
    "Processing Conference 4   Done\n"
    "Processing Conference 5   Done\n"
    "Processing Conference 6   Done\n";
const std::string kStartLines = "Initializing KQ-BBS Conferences\n" + kProgress;
const std::string kStopLines = "Removing KQ-BBS Conference Names from System\n" + kProgress;

const char kSyntaxLines[] =
    "KQ-BBS LAN Conference Instalation Program.  Syntax:\n"
    "   KQCNFCFG START  to start conferences on LAN,\n"
    "   KQCNFCFG STOP   to stop  conferences on LAN.\n";

using Block = std::array<uint8_t, ncb::kSize>;

// A board machine: KQCOMM loaded (its handler in this machine), NetBIOS as
// KQ_NETBIOS says, every control block kept as it went to interrupt 5Ch.
struct Board {
  testing::TestHost th;
  SharedMemoryNames names;
  std::unique_ptr<testing::RecordingMachine> machine;
  std::unique_ptr<Host> host;
  std::vector<Block> blocks;

  explicit Board(const std::string& netbios = "", bool kqcomm = true) {
    names.setIn(th.env);
    if (!netbios.empty()) th.env.set("KQ_NETBIOS", netbios);
    machine = std::make_unique<testing::RecordingMachine>(HostServices{&th.console, &th.env});
    machine->answer = [this](uint8_t number, Regs& r) {
      if (number == 0x5C) {
        Block b;
        for (uint16_t i = 0; i < ncb::kSize; ++i) b[i] = machine->peek(r.es, static_cast<uint16_t>(r.bx + i));
        blocks.push_back(b);
      }
      machine->base.interrupt(number, r);
    };
    host = std::make_unique<Host>(
        Host{th.env, th.host().fs, th.clock, th.console, th.process, *machine, th.host().paths});
    if (kqcomm) {
      EXPECT_EQ(testing::runProgram(resident::runKqcomm, *host, {"kqcomm"}), 0);
      EXPECT_TRUE(machine->resident);
    }
    th.console.out.clear();
    blocks.clear();
    machine->calls.clear();
  }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "kqcnfcfg");
    return testing::runProgram(lanconf::run, *host, args);
  }
  uint8_t areaByte(int at) { return machine->peek(kAreaSeg, static_cast<uint16_t>(kAreaAt + at)); }
  std::string name(int slot) {  // 1 to 6; 7 is the main conference
    const int at = slot == 7 ? kMainNameAt : (slot - 1) * kNameSize;
    std::string s;
    for (int i = 0; i < kNameSize && areaByte(at + i); ++i) s += static_cast<char>(areaByte(at + i));
    return s;
  }
  uint16_t number(int slot) {
    const int at = slot == 7 ? kMainNumberAt : kNumbersAt + (slot - 1) * 2;
    return static_cast<uint16_t>(areaByte(at) | areaByte(at + 1) << 8);
  }
  std::vector<uint8_t> area() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kAreaSize; ++i) bytes.push_back(areaByte(i));
    return bytes;
  }
  // Whether the machine's table holds the name (looked at once the program
  // has ended, as the table is used by one program at a time).
  bool inTable(const std::string& text) {
    machine.reset();
    NameTable t(names.table(), nullptr);
    EXPECT_TRUE(t.open());
    NetBiosName n{};
    std::copy(text.begin(), text.end(), n.begin());
    n[15] = 0x80;
    uint8_t number = 0;
    bool added = false;
    t.addGroup(n, number, added);  // adds nothing that is there
    if (added) t.remove(n);
    return !added;
  }
};

// The control block as KQCNFCFG must send it: zero but the command, the
// name padded with zero bytes, 0x80 in its 16th byte, adapter 0.
Block expectedBlock(uint8_t command, const char* name = nullptr) {
  Block b{};
  b[ncb::kCommand] = command;
  if (name) {
    std::copy(name, name + std::strlen(name), b.begin() + ncb::kName);
    b[ncb::kName + 15] = 0x80;
  }
  return b;
}

const char* const kNames[] = {"KQ-BBS", "CONF1", "CONF2", "CONF3", "CONF4", "CONF5", "CONF6"};

TEST(Kqcnfcfg, StartInAnyCaseRegistersTheSevenGroupNamesAndKeepsThemInTheArea) {
  for (const char* word : {"START", "start", "StArT"}) {
    SCOPED_TRACE(word);
    Board b;
    EXPECT_EQ(b.run({word}), 0);
    EXPECT_EQ(b.th.console.out, kStartLines);

    // The presence test, then for each name a delete and an add.
    ASSERT_EQ(b.blocks.size(), 15u);
    EXPECT_EQ(b.blocks[0], expectedBlock(ncb::kPresenceTest));
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(b.blocks[1 + 2 * i], expectedBlock(ncb::kDeleteName, kNames[i])) << kNames[i];
      EXPECT_EQ(b.blocks[2 + 2 * i], expectedBlock(ncb::kAddGroupName, kNames[i])) << kNames[i];
    }
    EXPECT_EQ(b.name(7), "KQ-BBS");
    EXPECT_EQ(b.number(7), 2);
    for (int n = 1; n <= 6; ++n) {
      EXPECT_EQ(b.name(n), "CONF" + std::to_string(n));
      EXPECT_EQ(b.number(n), n + 2);
    }
    // Each name field holds zero bytes after its name.
    EXPECT_EQ(b.areaByte(5), 0);
    EXPECT_EQ(b.areaByte(9), 0);
    EXPECT_EQ(b.areaByte(kMainNameAt + 6), 0);
  }
}

TEST(Kqcnfcfg, StartTwiceGivesNewNumbersAndRegistersEachNameOnce) {
  Board b;
  ASSERT_EQ(b.run({"START"}), 0);
  b.th.console.out.clear();
  ASSERT_EQ(b.run({"START"}), 0);
  EXPECT_EQ(b.th.console.out, kStartLines);
  EXPECT_EQ(b.number(7), 9);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(b.number(n), n + 9);
  // In the table now: each name once. A second removal finds none.
  b.machine.reset();
  NameTable t(b.names.table(), nullptr);
  ASSERT_TRUE(t.open());
  for (const char* name : kNames) {
    NetBiosName n{};
    std::copy(name, name + std::strlen(name), n.begin());
    n[15] = 0x80;
    EXPECT_EQ(t.remove(n), ncb::kOk) << name;
    EXPECT_EQ(t.remove(n), ncb::kNameNotFound) << name;
  }
}

TEST(Kqcnfcfg, StopAfterStartLeavesTheWholeAreaEmptyAndTheNamesGone) {
  Board b;
  ASSERT_EQ(b.run({"START"}), 0);
  b.th.console.out.clear();
  b.blocks.clear();
  EXPECT_EQ(b.run({"stop"}), 0);
  EXPECT_EQ(b.th.console.out, kStopLines);
  EXPECT_EQ(b.area(), std::vector<uint8_t>(kAreaSize, 0));
  ASSERT_EQ(b.blocks.size(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(b.blocks[1 + i], expectedBlock(ncb::kDeleteName, kNames[i]));
  for (const char* name : kNames) EXPECT_FALSE(b.inTable(name)) << name;
}

TEST(Kqcnfcfg, StopWithoutStartPrintsEveryLineAndReportsNoFailure) {
  Board b;
  EXPECT_EQ(b.run({"STOP"}), 0);
  EXPECT_EQ(b.th.console.out, kStopLines);
  EXPECT_TRUE(b.th.console.errors.empty());
  EXPECT_EQ(b.area(), std::vector<uint8_t>(kAreaSize, 0));
  // Slots with no name delete the empty name.
  ASSERT_EQ(b.blocks.size(), 8u);
  EXPECT_EQ(b.blocks[2], expectedBlock(ncb::kDeleteName, ""));
}

TEST(Kqcnfcfg, AnyOtherWordShowsTheSyntaxAndChangesNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"RESTART"}, {"STAR"}, {"STOPP"}, {""}}) {
    SCOPED_TRACE(args.empty() ? "none" : args[0]);
    Board b;
    EXPECT_EQ(b.run(args), 1);
    EXPECT_EQ(b.th.console.out, kSyntaxLines);
    EXPECT_TRUE(b.blocks.empty());  // nothing asked of the adapter
    EXPECT_TRUE(b.machine->calls.empty());  // nor of KQCOMM
    EXPECT_EQ(b.area(), std::vector<uint8_t>(kAreaSize, 0));
  }
}

TEST(Kqcnfcfg, WithoutNetBiosOnlyThatIsSaid) {
  for (bool kqcomm : {true, false}) {
    SCOPED_TRACE(kqcomm);
    Board b("none", kqcomm);
    EXPECT_EQ(b.run({"START"}), 1);
    EXPECT_EQ(b.th.console.out, "Abort - There Appears to be no NetBIOS Driver Loaded\n");
    EXPECT_EQ(b.area(), std::vector<uint8_t>(kAreaSize, 0));
  }
}

TEST(Kqcnfcfg, WithoutKqcommTheScreenIsClearedAndTheTwoLinesShown) {
  for (const char* word : {"START", "STOP"}) {
    SCOPED_TRACE(word);
    Board b("", false);
    EXPECT_EQ(b.run({word}), 1);
    EXPECT_EQ(b.th.console.out,
              "<CLS>The KQCOMM TSR Program Cannot be Located.  Please be Certain\n"
              "This program has been Loaded and Try Again.\n");
    EXPECT_EQ(b.blocks.size(), 1u);
  }
}

TEST(Kqcnfcfg, NamesThatCannotBeAddedAreSaidAndGetNumber0WhileTheRunGoesOn) {
  // Every number taken by other programs' names.
  Board b;
  {
    NameTable t(b.names.table(), nullptr);
    ASSERT_TRUE(t.open());
    for (int i = 0; i < NameTable::kCapacity; ++i) {
      NetBiosName n{};
      const std::string text = "OTHER" + std::to_string(i);
      std::copy(text.begin(), text.end(), n.begin());
      uint8_t number = 0;
      bool added = false;
      ASSERT_EQ(t.addGroup(n, number, added), ncb::kOk);
    }
  }
  EXPECT_EQ(b.run({"START"}), 0);
  EXPECT_EQ(b.th.console.out,
            "Initializing KQ-BBS Conferences\n"
            "Processing Main KQ-BBS Conference"
            "Can't Add Name for Conference \"KQ-BBS\"\n   Done\n"
            "Processing Conference 1Can't Add Name for Conference 1\n   Done\n"
            "Processing Conference 2Can't Add Name for Conference 2\n   Done\n"
            "Processing Conference 3Can't Add Name for Conference 3\n   Done\n"
            "Processing Conference 4Can't Add Name for Conference 4\n   Done\n"
            "Processing Conference 5Can't Add Name for Conference 5\n   Done\n"
            "Processing Conference 6Can't Add Name for Conference 6\n   Done\n");
  EXPECT_EQ(b.name(7), "KQ-BBS");
  EXPECT_EQ(b.name(3), "CONF3");
  for (int slot = 1; slot <= 7; ++slot) EXPECT_EQ(b.number(slot), 0) << slot;
}

TEST(Kqcnfcfg, ANameTheServerRefusesOrLeavesUnansweredIsTheOnlyOneNotAdded) {
  using testing::Datagram;
  using testing::FakeNameServer;
  struct Case {
    const char* what;
    bool silent;  // else it refuses
    const char* says;
  };
  for (const Case& c : {Case{"refused", false, "refused (error code 6)"},
                        Case{"no answer within a second", true, "no answer within 1000 ms"}}) {
    SCOPED_TRACE(c.what);
    FakeNameServer server([&c](const Datagram& r) {
      const bool conf3 = FakeNameServer::nameOf(r).rfind("CONF3 ", 0) == 0;
      const bool registration = (r[2] >> 3 & 0x0F) == 5;
      if (conf3 && registration && c.silent) return std::vector<Datagram>{};
      return std::vector<Datagram>{FakeNameServer::answer(r, conf3 && registration ? 6 : 0)};
    });
    Board b("nbns:" + server.address());
    EXPECT_EQ(b.run({"START"}), 0);
    EXPECT_NE(b.th.console.out.find("Processing Conference 3Can't Add Name for Conference 3\n   Done\n"
                                    "Processing Conference 4   Done\n"),
              std::string::npos)
        << b.th.console.out;
    EXPECT_EQ(b.th.console.out.find("Can't Add Name for Conference 4"), std::string::npos);
    EXPECT_EQ(b.number(3), 0);
    EXPECT_EQ(b.number(7), 2);
    EXPECT_EQ(b.number(4), 6);  // numbers go on after the one CONF3 had for a moment
    ASSERT_EQ(b.th.console.errors.size(), 1u);
    EXPECT_NE(b.th.console.errors[0].find("registration of CONF3"), std::string::npos);
    EXPECT_NE(b.th.console.errors[0].find(c.says), std::string::npos) << b.th.console.errors[0];
    EXPECT_GE(server.requests().size(), 14u);  // a release and a registration for each
    EXPECT_FALSE(b.inTable("CONF3"));
    EXPECT_TRUE(b.inTable("CONF4"));
  }
}

TEST(Kqcnfcfg, TakesTheVariantsOfTheDriverForKqcomm) {
  // A driver answering K with the digit 4 or 8 keeps its area where BX:DX
  // says, too.
  for (uint8_t al : {uint8_t{'4'}, uint8_t{'8'}}) {
    Board b("", false);
    const uint16_t seg = 0x3000, at = 0x0200;
    b.machine->setVector(0x0E, FarPtr{0x3000, 0}, [&](Regs& r) {
      if (r.al() == 0xFD) {
        r.ax = static_cast<uint16_t>('K' << 8 | al);
        r.bx = seg;
        r.dx = at;
      }
    });
    EXPECT_EQ(b.run({"START"}), 0);
    EXPECT_EQ(b.machine->peek(seg, at + kMainNameAt), 'K');
    EXPECT_EQ(b.machine->peek(seg, at + kNumbersAt), 3);
  }
}

}  // namespace
}  // namespace kq::lanconf
