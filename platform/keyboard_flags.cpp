/*
 * Reaches the lock flags of a Linux virtual console through ioctl requests and maps one of them,
 * Num Lock, onto bit 5 of a BIOS flag byte. Both requests take their descriptor from console(),
 * which searches once and remembers the outcome. The bios_keyboard functions use only the
 * ConsoleKeyboard interface: when getFlags() has no answer, read() returns the caller's byte and
 * write() returns false.
 */
#include "platform/keyboard_flags.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kq {

namespace {

// A virtual console answers KDGKBLED; every other terminal and file refuses.
bool isVirtualConsole(int fd) {
  char flags = 0;
  return fd >= 0 && ::ioctl(fd, KDGKBLED, &flags) == 0;
}

}  // namespace

LinuxConsoleKeyboard::~LinuxConsoleKeyboard() {
  // A descriptor borrowed from the standard streams is left open for its other users.
  if (ownFd_) ::close(fd_);
}

// The controlling terminal first: the console lets a process set the flags
// of its own terminal without privileges.
int LinuxConsoleKeyboard::console() {
  if (searched_) return fd_;
  // Set before the search so that a failure is remembered too: later calls return -1 without
  // probing again.
  searched_ = true;
  const int own = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (isVirtualConsole(own)) {
    fd_ = own;
    ownFd_ = true;
    return fd_;
  }
  if (own >= 0) ::close(own);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isVirtualConsole(fd)) {
      fd_ = fd;
      return fd_;
    }
  }
  return -1;
}

std::optional<uint8_t> LinuxConsoleKeyboard::getFlags() {
  const int fd = console();
  char flags = 0;
  if (fd < 0 || ::ioctl(fd, KDGKBLED, &flags) != 0) return std::nullopt;
  return static_cast<uint8_t>(flags);
}

bool LinuxConsoleKeyboard::setFlags(uint8_t flags) {
  const int fd = console();
  return fd >= 0 && ::ioctl(fd, KDSKBLED, static_cast<unsigned long>(flags)) == 0;
}

namespace bios_keyboard {

uint8_t read(ConsoleKeyboard& keyboard, uint8_t memory) {
  const std::optional<uint8_t> flags = keyboard.getFlags();
  if (!flags) return memory;
  const bool on = (*flags & ConsoleKeyboard::kNumLock) != 0;
  return static_cast<uint8_t>(on ? memory | kNumLockBit : memory & ~kNumLockBit);
}

bool write(ConsoleKeyboard& keyboard, uint8_t value) {
  const std::optional<uint8_t> flags = keyboard.getFlags();
  if (!flags) return false;
  const bool on = (value & kNumLockBit) != 0;
  // The other locks and the defaults in bits 4 to 6 pass through: flags 21h with bit 5 of `value`
  // set give 23h.
  const uint8_t wanted = static_cast<uint8_t>(on ? *flags | ConsoleKeyboard::kNumLock
                                                 : *flags & ~ConsoleKeyboard::kNumLock);
  return wanted == *flags || keyboard.setFlags(wanted);
}

}  // namespace bios_keyboard

}  // namespace kq
