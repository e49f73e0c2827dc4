#pragma once
// A register-level view of the PC services the DOS-only programs use: the
// interrupts INT 10h (video), 15h (DESQview), 21h (DOS), 5Ch (NetBIOS) and
// 0Eh (the resident data area), the BIOS data area (keyboard flag byte at
// 0040:0017), interrupt vectors and staying resident. The host has none of
// these; HostMachine answers as plain DOS would where nothing is installed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace kq {

class ConsoleKeyboard;
class Console;
class Environment;
class NetBios;
class ResidentArea;
struct ResidentProgram;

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
  // Calls the handler at `address` as an interrupt reaches it (flags pushed,
  // far call): how a handler passes a call on to the one it replaced.
  virtual void callFar(FarPtr address, Regs& regs) = 0;
  // Terminate and stay resident: keeps the given paragraphs of the program.
  virtual void stayResident(uint16_t paragraphs, uint8_t exitCode) = 0;
};

// Reads and writes a 16-bit little-endian word, as the processor does.
uint16_t peekWord(Machine& m, uint16_t segment, uint16_t offset);
void pokeWord(Machine& m, uint16_t segment, uint16_t offset, uint16_t value);

// What the host's machine answers from, beyond plain DOS. Everything is
// optional: without a console nothing is shown, without an environment
// there is no resident area and no NetBIOS.
struct HostServices {
  Console* console = nullptr;  // INT 10h teletype output and the clear
  // KQ_COMM (the resident area's shared memory object), KQ_NETBIOS and
  // KQ_NETBIOS_TABLE (the name service of INT 5Ch).
  const Environment* env = nullptr;
  // The code of the resident programs this program carries, so that an
  // installed copy answers here too; `own` is this program's, when it
  // stays resident itself.
  std::span<const ResidentProgram> residents;
  const ResidentProgram* own = nullptr;
  ConsoleKeyboard* keyboard = nullptr;  // Num Lock of the keyboard flag byte
};

// Plain DOS with nothing installed: INT 21h 2B01h returns AL = FFh (invalid
// date), AH = E4h returns AL = 0, AH = 62h gives the program's PSP segment,
// INT 10h FEh and INT 15h leave the registers as they are (INT 10h 0Fh
// reports text mode 3, 80 columns, page 0; 00h clears the screen and 0Eh
// writes AL to the console); memory reads as zero until written. Every
// vector starts out at a handler of the host in segment F000h that gives
// these answers; handlers set through setVector are called by interrupt() in
// their place.
//
// A host process cannot stay resident. With an environment, stayResident()
// makes the program's resident memory a shared memory object (the resident
// area) that every later process finds: its INT 0Eh handler answers there
// and peek and poke at its segments reach the shared bytes. Without one it
// only records the request (resident()); either way the program then ends
// as usual. INT 5Ch carries out the NetBIOS control block at ES:BX with the
// name service that KQ_NETBIOS chooses. Given a console keyboard, bit 5
// (Num Lock) of the keyboard flag byte 0040:0017 is the console's Num Lock
// state (platform/keyboard_flags.h); without one the byte is plain memory.
class HostMachine : public Machine {
 public:
  explicit HostMachine(HostServices services = {});
  explicit HostMachine(ConsoleKeyboard* keyboard);
  ~HostMachine() override;
  void interrupt(uint8_t number, Regs& regs) override;
  uint8_t peek(uint16_t segment, uint16_t offset) override;
  bool poke(uint16_t segment, uint16_t offset, uint8_t value) override;
  FarPtr getVector(uint8_t number) override;
  void setVector(uint8_t number, FarPtr address, Handler handler) override;
  void callFar(FarPtr address, Regs& regs) override;
  void stayResident(uint16_t paragraphs, uint8_t exitCode) override;

  // The paragraphs and exit code of the last stayResident() call.
  std::optional<std::pair<uint16_t, uint8_t>> resident() const { return resident_; }

  // Where programs are loaded when nothing is resident: the PSP segment.
  static constexpr uint16_t kLoadSegment = 0x1000;
  // The host's own handler of each interrupt, where every vector starts.
  static constexpr FarPtr builtIn(uint8_t number) {
    return FarPtr{0xF000, static_cast<uint16_t>(number * 4)};
  }

 private:
  void plainAnswer(uint8_t number, Regs& regs);
  uint16_t programSegment();
  uint8_t* shared(uint16_t segment, uint16_t offset);

  HostServices services_;
  std::unique_ptr<ResidentArea> area_;  // with an environment
  std::unique_ptr<NetBios> netbios_;    // made at the first INT 5Ch
  std::map<uint32_t, uint8_t> memory_;
  std::optional<std::pair<uint16_t, uint8_t>> resident_;
  std::optional<uint16_t> psp_;
  std::map<uint8_t, FarPtr> vectors_;
  std::map<std::pair<uint16_t, uint16_t>, Handler> code_;  // set through setVector
};

}  // namespace kq
