#include "platform/machine.h"

#include <vector>

#include "platform/console.h"
#include "platform/keyboard_flags.h"
#include "platform/netbios.h"
#include "platform/resident_area.h"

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

// The video BIOS: mode 3 (80x25 colour text) on page 0 is current. Setting
// a mode clears the screen (on a terminal); teletype output writes AL.
// Everything else, DESQview's FEh video buffer query included, leaves the
// registers as they are.
void plainVideo(Regs& r, Console* console) {
  if (r.ah() == 0x0F) {
    r.ax = static_cast<uint16_t>(80 << 8 | 0x03);
    r.bx &= 0x00FF;  // BH = active page 0
  } else if (r.ah() == 0x00 && console) {
    console->clear();
  } else if (r.ah() == 0x0E && console) {
    const char c = static_cast<char>(r.al());
    console->write(std::string_view(&c, 1));
  }
}

}  // namespace

uint16_t peekWord(Machine& m, uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(m.peek(segment, offset) |
                               m.peek(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

void pokeWord(Machine& m, uint16_t segment, uint16_t offset, uint16_t value) {
  m.poke(segment, offset, static_cast<uint8_t>(value));
  m.poke(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

HostMachine::HostMachine(HostServices services) : services_(services) {
  if (services_.env) {
    area_ = std::make_unique<ResidentArea>(residentAreaName(*services_.env), services_.residents,
                                           services_.own, services_.console);
  }
}

HostMachine::HostMachine(ConsoleKeyboard* keyboard) : HostMachine(HostServices{}) {
  services_.keyboard = keyboard;
}

HostMachine::~HostMachine() = default;

void HostMachine::interrupt(uint8_t number, Regs& regs) { callFar(getVector(number), regs); }

void HostMachine::callFar(FarPtr address, Regs& regs) {
  if (auto it = code_.find({address.segment, address.offset}); it != code_.end() && it->second) {
    it->second(regs);
    return;
  }
  if (const InstalledCopy* copy = area_ ? area_->found() : nullptr; copy && address == copy->vector) {
    // The resident copy's handler, run here on the shared bytes.
    code_[{address.segment, address.offset}] = copy->program->handler(*this, copy->segment);
    code_[{address.segment, address.offset}](regs);
    return;
  }
  if (address.segment == builtIn(0).segment && address.offset % 4 == 0 && address.offset < 0x400) {
    plainAnswer(static_cast<uint8_t>(address.offset / 4), regs);
  }
  // Anywhere else there is no code: nothing answers.
}

void HostMachine::plainAnswer(uint8_t number, Regs& regs) {
  if (number == 0x21) {
    if (regs.ah() == 0x62) regs.bx = programSegment();
    else plainDos(regs);
  } else if (number == 0x10) {
    plainVideo(regs, services_.console);
  } else if (number == 0x5C && services_.env) {
    if (!netbios_) netbios_ = makeNetBios(*services_.env, services_.console);
    netbios_->call(*this, regs);
  }
  // INT 15h (no DESQview), 0Eh (no resident area) and the rest: nothing
  // answers, the registers come back as they went in.
}

uint16_t HostMachine::programSegment() {
  if (!psp_) {
    // A program is loaded above a resident copy, as DOS would load it.
    const InstalledCopy* copy = area_ ? area_->find() : nullptr;
    psp_ = copy ? static_cast<uint16_t>(copy->segment + copy->program->paragraphs) : kLoadSegment;
  }
  return *psp_;
}

uint8_t* HostMachine::shared(uint16_t segment, uint16_t offset) {
  const InstalledCopy* copy = area_ ? area_->found() : nullptr;
  if (!copy) return nullptr;
  const uint32_t at = linear(segment, offset), base = linear(copy->segment, 0);
  if (at < base || at - base >= copy->size) return nullptr;
  return const_cast<uint8_t*>(copy->memory + (at - base));
}

uint8_t HostMachine::peek(uint16_t segment, uint16_t offset) {
  if (const uint8_t* p = shared(segment, offset)) return *static_cast<const volatile uint8_t*>(p);
  auto it = memory_.find(linear(segment, offset));
  const uint8_t value = it == memory_.end() ? 0 : it->second;
  if (services_.keyboard && isKeyboardFlags(segment, offset))
    return bios_keyboard::read(*services_.keyboard, value);
  return value;
}

bool HostMachine::poke(uint16_t segment, uint16_t offset, uint8_t value) {
  if (uint8_t* p = shared(segment, offset)) {
    *static_cast<volatile uint8_t*>(p) = value;
    return true;
  }
  ConsoleKeyboard* keyboard = services_.keyboard;
  if (keyboard && isKeyboardFlags(segment, offset) && !bios_keyboard::write(*keyboard, value))
    return false;
  memory_[linear(segment, offset)] = value;
  return true;
}

FarPtr HostMachine::getVector(uint8_t number) {
  if (auto it = vectors_.find(number); it != vectors_.end()) return it->second;
  if (number == 0x0E && area_) {
    // The resident copy's vector, when one is installed.
    if (const InstalledCopy* copy = area_->find()) return copy->vector;
  }
  return builtIn(number);
}

void HostMachine::setVector(uint8_t number, FarPtr address, Handler handler) {
  vectors_[number] = address;
  code_[{address.segment, address.offset}] = std::move(handler);
}

void HostMachine::stayResident(uint16_t paragraphs, uint8_t exitCode) {
  resident_ = std::make_pair(paragraphs, exitCode);
  const uint16_t psp = programSegment();
  if (area_ && services_.own) {
    // The program's memory from its PSP becomes the shared copy.
    std::vector<uint8_t> image(std::size_t{paragraphs} * 16);
    for (std::size_t i = 0; i < image.size(); ++i) {
      auto it = memory_.find(linear(psp, 0) + static_cast<uint32_t>(i));
      if (it != memory_.end()) image[i] = it->second;
    }
    auto vector = vectors_.find(0x0E);
    area_->install(psp, vector != vectors_.end() ? vector->second : builtIn(0x0E), image);
  }
  // A program started later on this machine (in tests, on the same object)
  // is loaded above the resident memory, as DOS would load it.
  psp_ = static_cast<uint16_t>(psp + paragraphs);
}

}  // namespace kq
