// Both builds of KQCOMM against the recording machine: the banner through
// the video BIOS, the query before installing, the vector taken over and the
// previous one kept, the areas cleared, the request to stay resident; the
// handler's answers and the calls it passes on with the caller's registers
// given back; loading a second time.
#include "resident/kqcomm.h"

#include <gtest/gtest.h>

#include "platform/testing/test_host.h"

namespace kq::resident {
namespace {

using testing::RecordingMachine;
using testing::TestHost;

struct Build {
  const char* name;
  ProgramMain run;
  const char* banner;
  uint16_t paragraphs;
  // The areas and what they hold after installation.
  uint16_t firstAt, lastAt;
  uint8_t (*expected)(uint16_t offset);
  bool answersWithAh;  // AL = FDh with any AH is a query
  bool setsDx;
};

void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

const Build kBuilds[] = {
    {"KQCOMM", runKqcomm, "KQCOMM Version 3.0A.\r\nVersion Date:  01 June, 1989\r\n", 273, kCommAreaAt,
     kSmallAreaAt + kSmallAreaSize, [](uint16_t) { return uint8_t{0}; }, true, true},
    {"KQCOMM1", runKqcomm1, "KQCOMM Version 1.0A.\r\n", 19, kNumberedAreaAt, kNumberedAreaAt + kNumberedAreaSize,
     [](uint16_t at) { return static_cast<uint8_t>(at - kNumberedAreaAt); }, false, false},
};

constexpr uint16_t kPsp = HostMachine::kLoadSegment;
constexpr uint16_t kDs = kPsp + kDataParagraph;
const FarPtr kPrevious{0x0070, 0x0123};

// A handler already on vector 0Eh: it changes every register it is given
// and counts its calls; `signature` answers AX = 00FDh as a driver would.
struct Previous {
  int calls = 0;
  Regs last;
  uint16_t signature = 0;
  void install(RecordingMachine& m) {
    m.setVector(0x0E, kPrevious, [this](Regs& r) {
      ++calls;
      last = r;
      if (signature && r.ax == 0x00FD) {
        r.ax = signature;
        return;
      }
      r.ax = r.bx = r.cx = r.dx = r.si = r.di = r.bp = r.ds = r.es = 0xDEAD;
      r.carry = !r.carry;
    });
  }
};

bool same(const Regs& a, const Regs& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si && a.di == b.di &&
         a.bp == b.bp && a.ds == b.ds && a.es == b.es && a.carry == b.carry;
}

Regs caller(uint16_t ax) {
  Regs r;
  r.ax = ax;
  r.bx = 0x1111;
  r.cx = 0x2222;
  r.dx = 0x3333;
  r.si = 0x4444;
  r.di = 0x5555;
  r.bp = 0x6666;
  r.ds = 0x7777;
  r.es = 0x8888;
  r.carry = true;
  return r;
}

std::vector<uint8_t> memory(RecordingMachine& m) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < 300u * 16; ++i) bytes.push_back(m.peek(kPsp, static_cast<uint16_t>(i)));
  return bytes;
}

class Install : public ::testing::TestWithParam<Build> {};

TEST_P(Install, ShowsTheBannerQueriesAndStaysResidentWithItsAreasCleared) {
  const Build& b = GetParam();
  TestHost th;
  Previous previous;
  previous.install(th.machine);
  // What the memory held before: the areas must not keep it.
  for (uint16_t at = 0; at < 4200; ++at) th.machine.poke(kDs, at, 0xEE);

  EXPECT_EQ(testing::runProgram(b.run, th.host(), {"kqcomm"}), 0);
  EXPECT_EQ(th.console.out, std::string("<CLS>") + b.banner);

  const auto& calls = th.machine.calls;
  ASSERT_GE(calls.size(), 3u);
  // The clear: the current mode read and set again.
  EXPECT_EQ(calls[0].number, 0x10);
  EXPECT_EQ(calls[0].in.ah(), 0x0F);
  EXPECT_EQ(calls[1].number, 0x10);
  EXPECT_EQ(calls[1].in.ax, 0x0003);
  // The banner one character at a time, page 0, colour 0Eh; then the query.
  const std::size_t banner = std::string(b.banner).size();
  for (std::size_t i = 0; i < banner; ++i) {
    EXPECT_EQ(calls[2 + i].number, 0x10);
    EXPECT_EQ(calls[2 + i].in.ax, 0x0E00 | static_cast<uint8_t>(b.banner[i]));
    EXPECT_EQ(calls[2 + i].in.bx, 0x000E);
  }
  ASSERT_GT(calls.size(), 2 + banner);
  EXPECT_EQ(calls[2 + banner].number, 0x0E);
  EXPECT_EQ(calls[2 + banner].in.ax, 0x00FD);
  EXPECT_EQ(previous.calls, 1);  // not installed yet: the query reached the old handler

  EXPECT_EQ(th.machine.resident, (std::pair<uint16_t, uint8_t>{b.paragraphs, 0}));
  EXPECT_EQ(th.machine.getVector(0x0E), (FarPtr{kPsp + kCodeParagraph, 0}));
  EXPECT_EQ(peekWord(th.machine, kDs, 0), kPrevious.offset);
  EXPECT_EQ(peekWord(th.machine, kDs, 2), kPrevious.segment);
  for (uint16_t at = b.firstAt; at < b.lastAt; ++at) ASSERT_EQ(th.machine.peek(kDs, at), b.expected(at)) << at;
  // The areas end where the resident memory ends.
  EXPECT_EQ((kDs - kPsp) * 16 + b.lastAt, b.paragraphs * 16);
}

TEST_P(Install, AnswersTheQueryAndPassesEveryOtherCallOn) {
  const Build& b = GetParam();
  TestHost th;
  Previous previous;
  previous.install(th.machine);
  ASSERT_EQ(testing::runProgram(b.run, th.host(), {"kqcomm"}), 0);
  previous.calls = 0;

  struct Call {
    uint16_t ax;
    bool answered;
  };
  const Call calls[] = {
      {0x00FD, true},
      {0x12FD, b.answersWithAh},
      {0xFFFD, b.answersWithAh},
      {0x00FC, false},
      {0x00FE, false},
      {0xFD00, false},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.ax);
    const int before = previous.calls;
    const Regs in = caller(c.ax);
    Regs r = in;
    th.machine.interrupt(0x0E, r);
    if (c.answered) {
      EXPECT_EQ(previous.calls, before);
      Regs expected = in;
      expected.ax = 0x4B51;  // K Q
      expected.bx = kDs;
      expected.cx = b.answersWithAh ? kSmallAreaAt : kNumberedAreaAt;
      if (b.setsDx) expected.dx = kCommAreaAt;
      EXPECT_TRUE(same(r, expected)) << std::hex << r.ax << " " << r.bx << " " << r.cx << " " << r.dx;
    } else {
      EXPECT_EQ(previous.calls, before + 1);
      EXPECT_TRUE(same(previous.last, in));  // passed on as the caller made it
      EXPECT_TRUE(same(r, in));              // and the caller's own registers back
    }
  }
}

TEST_P(Install, LoadedASecondTimeSaysSoAndChangesNothing) {
  const Build& b = GetParam();
  TestHost th;
  ASSERT_EQ(testing::runProgram(b.run, th.host(), {"kqcomm"}), 0);
  th.machine.poke(kDs, b.firstAt, 0x42);  // a program works in the area
  const FarPtr vector = th.machine.getVector(0x0E);
  const std::vector<uint8_t> before = memory(th.machine);
  th.console.out.clear();
  th.machine.resident.reset();

  EXPECT_EQ(testing::runProgram(b.run, th.host(), {"kqcomm"}), 0);
  EXPECT_EQ(th.console.out, std::string("<CLS>") + b.banner + "KQCOMM - Already Installed.\r\n");
  EXPECT_FALSE(th.machine.resident);
  EXPECT_EQ(th.machine.getVector(0x0E), vector);
  EXPECT_EQ(memory(th.machine), before);
}

INSTANTIATE_TEST_SUITE_P(Builds, Install, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Install, TakesTheOtherVariantsSignaturesAsADriverPresent) {
  struct Case {
    uint16_t answer;  // of the handler already on vector 0Eh
    bool kqcomm, kqcomm1;  // says "Already Installed"
  };
  const Case cases[] = {
      {0x4B51, true, true},    // K Q
      {0x4B34, true, false},   // K 4
      {0x4B38, true, false},   // K 8
      {0x4B35, false, false},  // K 5
      {0x4A51, false, false},  // J Q
      {0x00FD, false, false},  // nothing answers
  };
  for (const Case& c : cases) {
    for (const Build& b : kBuilds) {
      SCOPED_TRACE(std::string(b.name) + " " + std::to_string(c.answer));
      TestHost th;
      Previous previous;
      previous.signature = c.answer;
      previous.install(th.machine);
      EXPECT_EQ(testing::runProgram(b.run, th.host(), {"kqcomm"}), 0);
      const bool already = &b == &kBuilds[0] ? c.kqcomm : c.kqcomm1;
      EXPECT_EQ(th.console.out.find("Already Installed") != std::string::npos, already);
      EXPECT_EQ(th.machine.resident.has_value(), !already);
    }
  }
}

}  // namespace
}  // namespace kq::resident
