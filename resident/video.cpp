#include "resident/video.h"

namespace kq::resident {

namespace {
constexpr uint8_t kVideo = 0x10;
}

void clearScreen(Machine& m) {
  Regs r;
  r.ax = 0x0F00;  // current mode in AL
  m.interrupt(kVideo, r);
  const uint8_t mode = r.al();
  r = Regs{};
  r.ax = mode;  // AH = 00h: set mode
  m.interrupt(kVideo, r);
}

void teletype(Machine& m, std::string_view text) {
  for (unsigned char c : text) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0E00 | c);
    r.bx = 0x000E;  // BH page 0, BL colour
    m.interrupt(kVideo, r);
  }
}

}  // namespace kq::resident
