#pragma once
// A register-level view of the PC services the DOS-only programs use: the
// interrupts INT 10h (video), 15h (DESQview), 21h (DOS), 5Ch (NetBIOS) and
// 0Eh (the resident data area), the BIOS data area (keyboard flag byte at
// 0040:0017), interrupt vectors and staying resident. The host has none of
// these; HostMachine answers as plain DOS would where nothing is installed.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kq {

class ConsoleKeyboard;

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  bool carry = false;

  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
  void setAl(uint8_t v) { ax = (ax & 0xFF00) | v; }
  void setAh(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
};

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

class Machine {
 public:
  // An installed interrupt handler (the resident programs install theirs).
  using Handler = std::function<void(Regs&)>;

  virtual ~Machine() = default;
  virtual void interrupt(uint8_t number, Regs& regs) = 0;
  virtual uint8_t peek(uint16_t segment, uint16_t offset) = 0;
  // False when the byte stands for a state of the host that could not be
  // changed (the keyboard flag byte off a virtual console); plain memory
  // always takes the value.
  virtual bool poke(uint16_t segment, uint16_t offset, uint8_t value) = 0;
  virtual FarPtr getVector(uint8_t number) = 0;
  // Installs a handler that later interrupt() calls of this number reach.
  virtual void setVector(uint8_t number, FarPtr address, Handler handler) = 0;
  // Terminate and stay resident: keeps the given paragraphs of the program.
  virtual void stayResident(uint16_t paragraphs, uint8_t exitCode) = 0;
};

// Plain DOS with nothing installed: INT 21h 2B01h returns AL = FFh (invalid
// date), AH = E4h returns AL = 0, INT 10h FEh and INT 15h leave the registers
// as they are (INT 10h 0Fh reports text mode 3, 80 columns, page 0); memory
// reads as zero until written; handlers set through setVector are called by
// interrupt() in place of these answers. A host process cannot stay
// resident: stayResident() records the request (resident()) and returns, and
// the program then ends as usual. Given a console keyboard, bit 5 (Num Lock)
// of the keyboard flag byte 0040:0017 is the console's Num Lock state
// (platform/keyboard_flags.h); without one the byte is plain memory.
class HostMachine : public Machine {
 public:
  explicit HostMachine(ConsoleKeyboard* keyboard = nullptr) : keyboard_(keyboard) {}
  void interrupt(uint8_t number, Regs& regs) override;
  uint8_t peek(uint16_t segment, uint16_t offset) override;
  bool poke(uint16_t segment, uint16_t offset, uint8_t value) override;
  FarPtr getVector(uint8_t number) override;
  void setVector(uint8_t number, FarPtr address, Handler handler) override;
  void stayResident(uint16_t paragraphs, uint8_t exitCode) override;

  // The paragraphs and exit code of the last stayResident() call.
  std::optional<std::pair<uint16_t, uint8_t>> resident() const { return resident_; }

 private:
  ConsoleKeyboard* keyboard_;
  std::map<uint32_t, uint8_t> memory_;
  std::optional<std::pair<uint16_t, uint8_t>> resident_;
  std::map<uint8_t, std::pair<FarPtr, Handler>> vectors_;
};

}  // namespace kq
