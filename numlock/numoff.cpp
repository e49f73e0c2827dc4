/*
 * Switches Num Lock off by clearing its bit in the BIOS keyboard flags byte.
 */
#include "numlock/numoff.h"

namespace kq::numoff {
namespace {

constexpr uint16_t kBiosData = 0x0040;
constexpr uint16_t kKeyboardFlags = 0x0017;
constexpr uint8_t kNumLock = 0x20;

}  // namespace

int run(Host& host, const std::vector<std::string>&) {
  const uint8_t flags = host.machine.peek(kBiosData, kKeyboardFlags);
  // The other flags are kept: 0x60 becomes 0x40, and 0x40 is written back unchanged.
  if (!host.machine.poke(kBiosData, kKeyboardFlags, static_cast<uint8_t>(flags & ~kNumLock))) {
    host.console.error(
        "numoff: Num Lock can be switched only on the Linux virtual console the program runs "
        "on; nothing changed");
    return 1;
  }
  return 0;
}

}  // namespace kq::numoff
