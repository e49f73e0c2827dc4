/*
 * Puts a resident program in front of an interrupt handler: the old vector goes into the program's
 * data segment, where each call passed on finds it.
 */
#include "resident/install.h"

#include "resident/kqcomm.h"

namespace kq::resident {

namespace {

uint16_t ownSegment(Machine& m) {
  Regs r;
  r.ax = 0x6200;
  m.interrupt(0x21, r);
  return r.bx;
}

}  // namespace

uint16_t takeOverVector(Machine& m, Machine::Handler (*handler)(Machine&, uint16_t psp)) {
  const uint16_t psp = ownSegment(m);
  const uint16_t ds = static_cast<uint16_t>(psp + kDataParagraph);
  // Has to be read before setVector below replaces it; passOn depends on the stored copy.
  const FarPtr previous = m.getVector(kResidentInt);
  pokeWord(m, ds, kPreviousAt, previous.offset);
  pokeWord(m, ds, kPreviousAt + 2, previous.segment);
  m.setVector(kResidentInt, FarPtr{static_cast<uint16_t>(psp + kCodeParagraph), 0}, handler(m, psp));
  return ds;
}

void passOn(Machine& m, uint16_t ds, Regs& regs) {
  const Regs saved = regs;
  // Memory holds the offset first, FarPtr takes the segment first.
  const FarPtr previous{peekWord(m, ds, kPreviousAt + 2), peekWord(m, ds, kPreviousAt)};
  m.callFar(previous, regs);
  regs = saved;
}

void fill(Machine& m, uint16_t ds, uint16_t at, uint16_t size, uint8_t value, uint8_t step) {
  for (uint16_t i = 0; i < size; ++i) {
    m.poke(ds, static_cast<uint16_t>(at + i), value);
    // Wraps after 255; a step of 0 repeats the value.
    value = static_cast<uint8_t>(value + step);
  }
}

}  // namespace kq::resident
