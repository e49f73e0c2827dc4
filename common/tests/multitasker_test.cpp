/*
 * Checks which interrupts Multitasker issues, and with which registers, while it looks for
 * DESQview or DoubleDOS and when it yields. RecordingMachine logs the calls, answerAs() plays the
 * multitasker by changing the registers, and callsOf() reduces the log to Call values that can be
 * compared. Detection has to come first: the kind it finds selects the calls of yield(), and with
 * no kind found yield() makes none.
 */
#include "common/multitasker.h"

#include <gtest/gtest.h>

#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::RecordingMachine;

// What one interrupt call looked like going in.
struct Call {
  uint8_t number;
  uint16_t ax, cx = 0, dx = 0, es = 0, di = 0;
  // Registers a test leaves out count as 0 in the comparison, so a stray value in CX, DX, ES or DI
  // fails it. BX is not part of a Call and needs its own check.
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "INT " << int(c.number) << " AX=" << c.ax << " CX=" << c.cx
            << " DX=" << c.dx << " ES:DI=" << c.es << ':' << c.di;
}

std::vector<Call> callsOf(const RecordingMachine& m) {
  std::vector<Call> out;
  for (const auto& c : m.calls) out.push_back({c.number, c.in.ax, c.in.cx, c.in.dx, c.in.es, c.in.di});
  return out;
}

// The machine under each multitasker: how it answers the presence calls.
enum class Under { PlainDos, Desqview, DoubleDos1, DoubleDos2, DoubleDosOther };

void answerAs(Under under, uint8_t number, Regs& r) {
  if (number == 0x21 && r.ax == 0x2B01) r.setAl(under == Under::Desqview ? 0x00 : 0xFF);
  if (number == 0x21 && r.ah() == 0xE4) {
    uint8_t al = 0;
    // Only 1 and 2 are taken as DoubleDOS; the cases expect 3 to mean no multitasker, just like 0.
    if (under == Under::DoubleDos1) al = 1;
    if (under == Under::DoubleDos2) al = 2;
    if (under == Under::DoubleDosOther) al = 3;
    r.setAl(al);
  }
  // Without DESQview ES:DI is left alone, so a caller gets back the address it passed in.
  if (number == 0x10 && r.ah() == 0xFE && under == Under::Desqview) {
    r.es = 0xB123;
    r.di = 0x0040;
  }
  // A value no caller would have passed in shows whether AX is restored after the calls.
  if (number == 0x15) r.ax = 0xDEAD;  // whatever DESQview leaves in AX
}

const Call kDvPresence{0x21, 0x2B01, 0x4445, 0x5351};
const Call kDdPresence{0x21, 0xE400};
const std::vector<Call> kDvYield = {{0x15, 0x101A}, {0x15, 0x1000}, {0x15, 0x1025}};
const std::vector<Call> kDdYield = {{0x21, 0xEE03}};

struct DetectCase {
  const char* name;
  Under under;
  // Selects detectKqmail(), which asks for the video buffer before the presence calls and with
  // ES:DI zero. detect() asks only once DESQview has answered, and passes 0xB800:0. Where no
  // DESQview is found, the buffer is therefore 0:0 after the first and 0xB800:0 after the second.
  bool kqmail;
  uint16_t kind;
  std::vector<Call> detection;
  std::vector<Call> yield;  // the calls of one yield
  FarPtr video;
};

// ctest and failure messages show the case by its name.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, IssuesExactlyTheseCalls) {
  const DetectCase& c = GetParam();
  RecordingMachine machine;
  // Plain DOS is played by installing no answer at all.
  if (c.under != Under::PlainDos)
    machine.answer = [&c](uint8_t n, Regs& r) { answerAs(c.under, n, r); };
  Multitasker mt(machine);
  EXPECT_EQ(mt.kind(), kNoMultitasker);
  c.kqmail ? mt.detectKqmail() : mt.detect();
  EXPECT_EQ(mt.kind(), c.kind);
  EXPECT_EQ(callsOf(machine), c.detection);
  EXPECT_EQ(mt.videoBuffer(), c.video);
  // The second round shows that a yield leaves the detected kind as it was; clearing the log first
  // keeps detection and the earlier yield out of the comparison.
  for (int i = 0; i < 2; ++i) {
    machine.calls.clear();
    mt.yield();
    EXPECT_EQ(callsOf(machine), c.yield) << "yield " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTest,
    ::testing::Values(
        DetectCase{"Desqview", Under::Desqview, false, kDesqview,
                   {kDvPresence, {0x10, 0xFE00, 0, 0, 0xB800, 0}}, kDvYield, {0xB123, 0x0040}},
        DetectCase{"DesqviewKqmail", Under::Desqview, true, kDesqview,
                   {{0x10, 0xFE00, 0, 0, 0, 0}, kDvPresence}, kDvYield, {0xB123, 0x0040}},
        DetectCase{"DoubleDosAl1", Under::DoubleDos1, false, kDoubleDos,
                   {kDvPresence, kDdPresence}, kDdYield, {0xB800, 0}},
        DetectCase{"DoubleDosAl2", Under::DoubleDos2, false, kDoubleDos,
                   {kDvPresence, kDdPresence}, kDdYield, {0xB800, 0}},
        DetectCase{"DoubleDosAl2Kqmail", Under::DoubleDos2, true, kDoubleDos,
                   {{0x10, 0xFE00, 0, 0, 0, 0}, kDvPresence, kDdPresence}, kDdYield, {0, 0}},
        DetectCase{"OtherAnswerIsNoMultitasker", Under::DoubleDosOther, false, kNoMultitasker,
                   {kDvPresence, kDdPresence}, {}, {0xB800, 0}},
        DetectCase{"PlainDos", Under::PlainDos, false, kNoMultitasker,
                   {kDvPresence, kDdPresence}, {}, {0xB800, 0}},
        DetectCase{"PlainDosKqmail", Under::PlainDos, true, kNoMultitasker,
                   {{0x10, 0xFE00, 0, 0, 0, 0}, kDvPresence, kDdPresence}, {}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Multitasker, SwitchedOffMakesNoCallAtAll) {
  RecordingMachine machine;
  // DESQview would answer if it were asked, so the empty log shows that yield() does not detect on
  // its own.
  machine.answer = [](uint8_t n, Regs& r) { answerAs(Under::Desqview, n, r); };
  Multitasker mt(machine);  // never detected: the switch is off
  for (int i = 0; i < 5; ++i) mt.yield();
  EXPECT_TRUE(machine.calls.empty());
  EXPECT_EQ(mt.kind(), kNoMultitasker);
}

TEST(Multitasker, DesqviewCallKeepsTheCallersAx) {
  RecordingMachine machine;
  machine.answer = [](uint8_t n, Regs& r) {
    answerAs(Under::Desqview, n, r);
    // answerAs() has just put 0xDEAD in AX, so BX goes up by one on each of the three calls:
    // 0x0100, 0x0101, 0x0102, 0x0103. The second call must therefore go in with 0x0101.
    if (r.ax == 0xDEAD) r.bx = static_cast<uint16_t>(r.bx + 1);  // DESQview's other answers
  };
  Multitasker mt(machine);
  Regs regs;
  regs.ax = 0x1234;
  regs.bx = 0x0100;
  mt.desqviewCall(0x1000, regs);
  EXPECT_EQ(regs.ax, 0x1234);
  EXPECT_EQ(regs.bx, 0x0103) << "the other registers pass through all three calls";
  EXPECT_EQ(callsOf(machine), kDvYield);
  ASSERT_EQ(machine.calls.size(), 3u);
  EXPECT_EQ(machine.calls[1].in.bx, 0x0101);
}

}  // namespace
}  // namespace kq
