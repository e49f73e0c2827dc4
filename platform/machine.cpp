#include "platform/machine.h"

#include "platform/keyboard_flags.h"

namespace kq {

namespace {

uint32_t linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

bool isKeyboardFlags(uint16_t segment, uint16_t offset) {
  return linear(segment, offset) == linear(bios_keyboard::kSegment, bios_keyboard::kOffset);
}

// DOS on a machine where nothing is installed.
void plainDos(Regs& r) {
  if (r.ah() == 0x2B) {
    // Set date: the host's date is not the program's to set, so every date
    // is refused as invalid (AL = FFh) -- also the DESQview presence call.
    r.setAl(0xFF);
  } else if (r.ah() >= 0x6D) {
    // Functions this DOS does not know (DoubleDOS's E4h, EEh among them)
    // return AL = 0.
    r.setAl(0);
  }
}

// The video BIOS: mode 3 (80x25 colour text) on page 0 is current.
// Everything else, DESQview's FEh video buffer query included, leaves the
// registers as they are.
void plainVideo(Regs& r) {
  if (r.ah() == 0x0F) {
    r.ax = static_cast<uint16_t>(80 << 8 | 0x03);
    r.bx &= 0x00FF;  // BH = active page 0
  }
}

}  // namespace

void HostMachine::interrupt(uint8_t number, Regs& regs) {
  if (auto it = vectors_.find(number); it != vectors_.end() && it->second.second) {
    it->second.second(regs);
    return;
  }
  if (number == 0x21) plainDos(regs);
  else if (number == 0x10) plainVideo(regs);
  // INT 15h (no DESQview), 5Ch (no NetBIOS), 0Eh (no resident area) and the
  // rest: nothing answers, the registers come back as they went in.
}

uint8_t HostMachine::peek(uint16_t segment, uint16_t offset) {
  auto it = memory_.find(linear(segment, offset));
  const uint8_t value = it == memory_.end() ? 0 : it->second;
  if (keyboard_ && isKeyboardFlags(segment, offset)) return bios_keyboard::read(*keyboard_, value);
  return value;
}

bool HostMachine::poke(uint16_t segment, uint16_t offset, uint8_t value) {
  if (keyboard_ && isKeyboardFlags(segment, offset) && !bios_keyboard::write(*keyboard_, value))
    return false;
  memory_[linear(segment, offset)] = value;
  return true;
}

FarPtr HostMachine::getVector(uint8_t number) {
  auto it = vectors_.find(number);
  return it == vectors_.end() ? FarPtr{} : it->second.first;
}

void HostMachine::setVector(uint8_t number, FarPtr address, Handler handler) {
  vectors_[number] = {address, std::move(handler)};
}

void HostMachine::stayResident(uint16_t paragraphs, uint8_t exitCode) {
  resident_ = std::make_pair(paragraphs, exitCode);
}

}  // namespace kq
