#pragma once
// The lock states of the keyboard the program runs on. On a Linux virtual
// console the kernel keeps them as the console's keyboard flags (Scroll,
// Num and Caps Lock, each with the default a reset returns to), which the
// KDGKBLED request reads and KDSKBLED sets; the LEDs follow them. Off a
// virtual console (an X terminal, ssh, a pipe) there is no keyboard to reach.
#include <cstdint>
#include <optional>

namespace kq {

// The console's requests, one call each, so that tests can record them.
class ConsoleKeyboard {
 public:
  // Bits of the flags as the requests carry them: the current states in
  // bits 0 to 2, their defaults in bits 4 to 6.
  static constexpr uint8_t kScrollLock = 0x01;
  static constexpr uint8_t kNumLock = 0x02;
  static constexpr uint8_t kCapsLock = 0x04;

  virtual ~ConsoleKeyboard() = default;
  // KDGKBLED; nullopt when no virtual console is reachable.
  virtual std::optional<uint8_t> getFlags() = 0;
  // KDSKBLED; false when the console refuses or none is reachable.
  virtual bool setFlags(uint8_t flags) = 0;
};

// The virtual console of this process: its controlling terminal, else the
// first of standard input, output and error that is one. Found on the first
// request and kept open until the object ends.
class LinuxConsoleKeyboard : public ConsoleKeyboard {
 public:
  LinuxConsoleKeyboard() = default;
  ~LinuxConsoleKeyboard() override;
  LinuxConsoleKeyboard(const LinuxConsoleKeyboard&) = delete;
  LinuxConsoleKeyboard& operator=(const LinuxConsoleKeyboard&) = delete;

  std::optional<uint8_t> getFlags() override;
  bool setFlags(uint8_t flags) override;

 private:
  int console();  // -1 when there is none
  bool searched_ = false;
  int fd_ = -1;
  bool ownFd_ = false;
};

// The BIOS keyboard flag byte (0040:0017) over a console keyboard. Its bit 5
// (20h) is Num Lock; the other bits are the shift states and the other locks
// that this host does not map, kept as plain memory by the caller.
namespace bios_keyboard {

constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kOffset = 0x0017;
constexpr uint8_t kNumLockBit = 0x20;

// The byte as a program reads it: `memory` with bit 5 from the console's
// Num Lock state (as it is in memory when no console is reachable).
uint8_t read(ConsoleKeyboard& keyboard, uint8_t memory);

// Writes bit 5 of `value` to the console's Num Lock state in one step: the
// flags are read afresh and only Num Lock is changed, so a lock key pressed
// since the program read the byte is kept; nothing is set when Num Lock
// already is as asked. False when no console could be reached or it refused.
bool write(ConsoleKeyboard& keyboard, uint8_t value);

}  // namespace bios_keyboard

}  // namespace kq
