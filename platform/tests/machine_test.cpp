#include "platform/machine.h"

#include <gtest/gtest.h>

#include "platform/testing/test_host.h"

namespace kq {
namespace {

Regs regs(uint16_t ax, uint16_t bx = 0x1111, uint16_t cx = 0x2222, uint16_t dx = 0x3333) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.si = 0x4444;
  r.di = 0x5555;
  r.es = 0x6666;
  r.ds = 0x7777;
  return r;
}

bool same(const Regs& a, const Regs& b) {
  return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si &&
         a.di == b.di && a.bp == b.bp && a.ds == b.ds && a.es == b.es && a.carry == b.carry;
}

TEST(HostMachine, AnswersAsPlainDosWithNothingInstalled) {
  struct Case {
    const char* name;
    uint8_t number;
    Regs in;
    uint16_t ax;  // AX afterwards; every other register unchanged
  };
  const Case cases[] = {
      {"DESQview presence call: invalid date", 0x21, regs(0x2B01, 0, 0x4445, 0x5351), 0x2BFF},
      {"DoubleDOS presence call: AL 0", 0x21, regs(0xE400), 0xE400},
      {"DoubleDOS presence call, AL set before", 0x21, regs(0xE4AB), 0xE400},
      {"DoubleDOS give-away call", 0x21, regs(0xEE03), 0xEE00},
      {"DESQview video buffer query leaves ES:DI", 0x10, regs(0xFE00), 0xFE00},
      {"teletype output", 0x10, regs(0x0E41), 0x0E41},
      {"DESQview stack switch", 0x15, regs(0x101A), 0x101A},
      {"DESQview time slice", 0x15, regs(0x1000), 0x1000},
      {"NetBIOS", 0x5C, regs(0x0000), 0x0000},
      {"resident area query finds nothing", 0x0E, regs(0x00FD), 0x00FD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostMachine m;
    Regs r = c.in;
    m.interrupt(c.number, r);
    Regs expected = c.in;
    expected.ax = c.ax;
    EXPECT_TRUE(same(r, expected)) << std::hex << r.ax;
  }
}

TEST(HostMachine, ReportsTextModeToTheVideoModeQuery) {
  HostMachine m;
  Regs r = regs(0x0F00, 0x1234);
  m.interrupt(0x10, r);
  EXPECT_EQ(r.al(), 0x03);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bx, 0x0034);  // BH = page 0
}

TEST(HostMachine, KeepsMemoryVectorsAndHandlers) {
  HostMachine m;
  EXPECT_EQ(m.peek(0x0040, 0x0017), 0);
  m.poke(0x0040, 0x0017, 0x20);
  EXPECT_EQ(m.peek(0x0040, 0x0017), 0x20);
  EXPECT_EQ(m.peek(0x0000, 0x0417), 0x20);  // the same byte, as in real mode
  EXPECT_EQ(m.peek(0x0040, 0x0018), 0);

  EXPECT_EQ(m.getVector(0x0E), HostMachine::builtIn(0x0E));
  int calls = 0;
  m.setVector(0x0E, FarPtr{0x1234, 0x0100}, [&](Regs& r) {
    ++calls;
    if (r.al() == 0xFD) r.ax = 0x4B51;
  });
  EXPECT_EQ(m.getVector(0x0E), (FarPtr{0x1234, 0x0100}));
  Regs r = regs(0x00FD);
  m.interrupt(0x0E, r);
  EXPECT_EQ(r.ax, 0x4B51);
  EXPECT_EQ(calls, 1);
  Regs other = regs(0x2B01);
  m.interrupt(0x21, other);  // other vectors still answer as plain DOS
  EXPECT_EQ(other.ax, 0x2BFF);
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(m.resident());
  m.stayResident(0x0110, 0);
  EXPECT_EQ(m.resident(), (std::pair<uint16_t, uint8_t>{0x0110, 0}));
}

// Flags as the console's requests carry them: Scroll 01h, Num 02h, Caps 04h,
// their defaults four bits higher.
constexpr uint8_t kNum = ConsoleKeyboard::kNumLock;
constexpr uint8_t kCaps = ConsoleKeyboard::kCapsLock;
constexpr uint8_t kScroll = ConsoleKeyboard::kScrollLock;

TEST(HostMachine, KeyboardFlagBitFiveIsTheConsolesNumLock) {
  using Request = testing::RecordingKeyboard::Request;
  struct Case {
    const char* name;
    uint8_t flags;  // the console's before
    uint8_t poked;  // written to 0040:0017
    std::vector<Request> requests;
    uint8_t after;  // the console's afterwards
  };
  const uint8_t numDefault = kNum << 4;
  const Case cases[] = {
      {"Num Lock off", kNum, 0x00, {{false, kNum}, {true, 0}}, 0},
      {"off stays off: nothing set", 0, 0x00, {{false, 0}}, 0},
      {"Num Lock on", 0, 0x20, {{false, 0}, {true, kNum}}, kNum},
      {"Caps and Scroll Lock kept", kNum | kCaps | kScroll, 0x00,
       {{false, kNum | kCaps | kScroll}, {true, kCaps | kScroll}}, kCaps | kScroll},
      // The byte's own Caps and Scroll bits (40h, 10h) and the shift bits
      // reach no console flag.
      {"other bits of the byte change nothing", kCaps, 0x5F, {{false, kCaps}}, kCaps},
      {"the defaults kept", kNum | numDefault, 0x00, {{false, kNum | numDefault}, {true, numDefault}},
       numDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingKeyboard keyboard;
    keyboard.flags = c.flags;
    HostMachine m(&keyboard);
    EXPECT_TRUE(m.poke(0x0040, 0x0017, c.poked));
    EXPECT_EQ(keyboard.requests, c.requests);
    EXPECT_EQ(keyboard.flags, c.after);
    // Read back: the byte as written, bit 5 from the console.
    keyboard.requests.clear();
    const uint8_t numBit = (c.after & kNum) ? 0x20 : 0;
    EXPECT_EQ(m.peek(0x0000, 0x0417), (c.poked & ~0x20) | numBit);
    EXPECT_EQ(keyboard.requests, (std::vector<Request>{{false, c.after}}));
  }
}

// Without a console the byte is memory, but a write to it fails: nothing
// took it. The bytes beside it are plain memory either way.
TEST(HostMachine, KeyboardFlagByteWithoutAConsole) {
  testing::RecordingKeyboard none;
  none.flags = std::nullopt;
  HostMachine m(&none);
  EXPECT_EQ(m.peek(0x0040, 0x0017), 0);
  EXPECT_FALSE(m.poke(0x0040, 0x0017, 0x20));
  EXPECT_EQ(m.peek(0x0040, 0x0017), 0);
  EXPECT_TRUE(m.poke(0x0040, 0x0018, 0x55));
  EXPECT_EQ(m.peek(0x0040, 0x0018), 0x55);
  EXPECT_TRUE(none.requests.empty());
}

TEST(HostMachine, VideoOutputReachesTheConsole) {
  testing::FakeConsole console;
  HostMachine m(HostServices{&console});
  for (uint16_t ax : {0x0E4B, 0x0E0D, 0x0E0A, 0x0000 | 0x03, 0x0E51}) {
    Regs r = regs(ax, 0x000E);
    m.interrupt(0x10, r);
    EXPECT_TRUE(same(r, regs(ax, 0x000E)));
  }
  EXPECT_EQ(console.out, "K\r\n<CLS>Q");
}

TEST(HostMachine, EveryVectorStartsAtTheHostsOwnHandler) {
  HostMachine m;
  // Calling the address a vector holds is the interrupt.
  Regs r = regs(0x2B01);
  m.callFar(m.getVector(0x21), r);
  EXPECT_EQ(r.ax, 0x2BFF);
  // An address without code answers nothing.
  for (FarPtr nowhere : {FarPtr{0xF000, 0x0085}, FarPtr{0xF000, 0x0400}, FarPtr{0x1234, 0x0084}}) {
    Regs n = regs(0x2B01);
    m.callFar(nowhere, n);
    EXPECT_EQ(n.ax, 0x2B01);
  }
  // A handler set in its place passes calls on to it.
  const FarPtr previous = m.getVector(0x21);
  m.setVector(0x21, FarPtr{0x2000, 0}, [&](Regs& r) {
    if (r.ah() == 0x30) r.ax = 0x0005;  // DOS version 5
    else m.callFar(previous, r);
  });
  Regs version = regs(0x3000), date = regs(0x2B01);
  m.interrupt(0x21, version);
  m.interrupt(0x21, date);
  EXPECT_EQ(version.ax, 0x0005);
  EXPECT_EQ(date.ax, 0x2BFF);
}

TEST(HostMachine, GivesTheProgramItsSegment) {
  HostMachine m;
  Regs r = regs(0x6200);
  m.interrupt(0x21, r);
  EXPECT_EQ(r.bx, HostMachine::kLoadSegment);
  EXPECT_EQ(r.ax, 0x6200);
  EXPECT_EQ(peekWord(m, 0x2000, 0), 0);
  pokeWord(m, 0x2000, 0xFFFF, 0xABCD);  // the high byte at the next address
  EXPECT_EQ(m.peek(0x2000, 0xFFFF), 0xCD);
  EXPECT_EQ(m.peek(0x3000, 0x0000), 0x00);
  EXPECT_EQ(m.peek(0x2000, 0x0000), 0xAB);  // the offset wraps within the segment
  EXPECT_EQ(peekWord(m, 0x2000, 0xFFFF), 0xABCD);
}

TEST(RecordingMachine, RecordsRegistersInAndOut) {
  testing::RecordingMachine m;
  Regs a = regs(0x2B01, 0, 0x4445, 0x5351);
  m.interrupt(0x21, a);
  m.answer = [](uint8_t number, Regs& r) {
    if (number == 0x21 && r.ah() == 0xE4) r.setAl(2);
  };
  Regs b = regs(0xE400);
  m.interrupt(0x21, b);
  ASSERT_EQ(m.calls.size(), 2u);
  EXPECT_EQ(m.calls[0].number, 0x21);
  EXPECT_EQ(m.calls[0].in.ax, 0x2B01);
  EXPECT_EQ(m.calls[0].in.cx, 0x4445);
  EXPECT_EQ(m.calls[0].out.ax, 0x2BFF);  // plain DOS while no answer is set
  EXPECT_EQ(m.calls[1].in.ax, 0xE400);
  EXPECT_EQ(m.calls[1].out.ax, 0xE402);
  EXPECT_EQ(b.ax, 0xE402);

  m.poke(0x40, 0x17, 0x7F);
  EXPECT_EQ(m.base.peek(0x40, 0x17), 0x7F);
  m.stayResident(42, 1);
  EXPECT_EQ(m.resident, (std::pair<uint16_t, uint8_t>{42, 1}));
}

}  // namespace
}  // namespace kq
