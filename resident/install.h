#pragma once
// The steps both builds share: finding the program's own segment, keeping
// the previous handler of vector 0Eh in the data segment and passing a call
// on to it, and clearing or filling the areas.
#include <cstdint>

#include "platform/machine.h"

namespace kq::resident {

constexpr uint8_t kResidentInt = 0x0E;

// Keeps the current vector 0Eh in the data segment and sets the vector to
// the program's handler, made by `handler` for the program's PSP; the
// data segment.
uint16_t takeOverVector(Machine& m, Machine::Handler (*handler)(Machine&, uint16_t psp));
// Calls the kept previous handler as an interrupt reaches it; the caller's
// registers are set back afterwards, so nothing it leaves reaches the
// caller.
void passOn(Machine& m, uint16_t ds, Regs& regs);
// Bytes `value`, `value` + `step`, ... at ds:at.
void fill(Machine& m, uint16_t ds, uint16_t at, uint16_t size, uint8_t value, uint8_t step = 0);

}  // namespace kq::resident
