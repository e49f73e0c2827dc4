/*
 * Finds out through software interrupts which multitasker is running and keeps the answer in
 * kind_, which yield() reads to choose the interrupt that gives up time. A detect call or
 * setKind() has to come first, since until then the kind is none and yield() does nothing.
 */
#include "common/multitasker.h"

namespace kq {

namespace {

constexpr uint8_t kVideoInt = 0x10, kDesqviewInt = 0x15, kDosInt = 0x21;
constexpr uint16_t kDesqviewPresence = 0x2B01;  // DOS set date, impossible date
constexpr uint16_t kLettersDE = 0x4445, kLettersSQ = 0x5351;
constexpr uint16_t kVideoBufferCall = 0xFE00;   // AH = FEh
constexpr uint16_t kDoubleDosPresence = 0xE400; // AH = E4h
constexpr uint16_t kDoubleDosGiveAway = 0xEE03; // three clock ticks
constexpr uint16_t kDesqviewPause = 0x1000;
constexpr uint16_t kToDesqviewStack = 0x101A, kToOwnStack = 0x1025;

}  // namespace

void Multitasker::askVideoBuffer() {
  Regs regs;
  regs.ax = kVideoBufferCall;
  regs.es = video_.segment;
  regs.di = video_.offset;
  machine_.interrupt(kVideoInt, regs);
  // An interrupt that leaves ES:DI alone leaves video_ at the address passed in.
  video_ = FarPtr{regs.es, regs.di};
}

bool Multitasker::desqviewPresent() {
  Regs regs;
  regs.ax = kDesqviewPresence;
  regs.cx = kLettersDE;
  regs.dx = kLettersSQ;
  machine_.interrupt(kDosInt, regs);
  // DOS refuses the impossible date with AL = FFh, so another value means DESQview took the call.
  return regs.al() != 0xFF;
}

bool Multitasker::doubleDosPresent() {
  Regs regs;
  regs.ax = kDoubleDosPresence;
  machine_.interrupt(kDosInt, regs);
  return regs.al() == 1 || regs.al() == 2;
}

void Multitasker::detect() { detectFrom(false); }

void Multitasker::detectKqmail() {
  // KQMAIL asks for the video buffer up front, from 0000:0000, whether or
  // not DESQview is there, and keeps the answer without using it.
  video_ = FarPtr{0, 0};
  askVideoBuffer();
  detectFrom(true);
}

void Multitasker::detectFrom(bool videoAsked) {
  // DESQview is asked first and wins; when neither answers, kind_ keeps its earlier value.
  if (desqviewPresent()) {
    if (!videoAsked) askVideoBuffer();
    kind_ = kDesqview;
  } else if (doubleDosPresent()) {
    kind_ = kDoubleDos;
  }
}

void Multitasker::yield() {
  Regs regs;
  if (kind_ == kDesqview) {
    desqviewCall(kDesqviewPause, regs);
  } else if (kind_ == kDoubleDos) {
    regs.ax = kDoubleDosGiveAway;
    machine_.interrupt(kDosInt, regs);
  }
}

void Multitasker::desqviewCall(uint16_t function, Regs& regs) {
  // AX carries three function numbers in turn, so a result the function returns in AX is lost; the
  // other registers pass through all three calls.
  const uint16_t saved = regs.ax;
  regs.ax = kToDesqviewStack;
  machine_.interrupt(kDesqviewInt, regs);
  regs.ax = function;
  machine_.interrupt(kDesqviewInt, regs);
  regs.ax = kToOwnStack;
  machine_.interrupt(kDesqviewInt, regs);
  regs.ax = saved;
}

}  // namespace kq
