#pragma once
// The resident area: what a program that stays resident leaves behind on
// the host. A host process cannot stay in memory, so its resident memory
// becomes a named POSIX shared memory object (KQ_COMM, "/kqcomm" when
// unset), mode 0660, that lives until the machine restarts, as the resident
// program would. It holds a small header naming the build, its signature,
// its segment and its INT 0Eh vector, then the program's memory from its PSP
// as the program laid it out. Every process on the machine finds it there:
// the Machine layer reserves the segments for it and runs the build's
// handler against the shared bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/machine.h"

namespace kq {

class Console;
class Environment;

// The code of a resident program as the processes that call it carry it:
// code cannot outlive a host process, so the handler that an area's header
// names is linked into its callers and works on the shared bytes.
struct ResidentProgram {
  const char* build;    // "KQCOMM 3.0A": named in the header, 15 characters at most
  uint16_t signature;   // its presence answer in AX
  uint16_t paragraphs;  // its resident memory, counted from the PSP
  // The INT 0Eh handler of a copy whose PSP is at `psp` on `machine`.
  Machine::Handler (*handler)(Machine& machine, uint16_t psp);
};

// An installed copy as a process finds it.
struct InstalledCopy {
  const ResidentProgram* program;
  uint16_t segment;  // its PSP: the segments from here on are reserved for it
  FarPtr vector;     // INT 0Eh as the program set it
  volatile uint8_t* memory;  // paragraphs * 16 shared bytes from the PSP
  std::size_t size;
};

// KQ_COMM with the leading slash that shm_open() wants; "/kqcomm" unset.
std::string residentAreaName(const Environment& env);

class ResidentArea {
 public:
  // `known`: the builds whose code this program carries; `own`: this
  // program's, when it may stay resident itself. Lines about an object
  // that cannot be taken go to `diagnostics`.
  ResidentArea(std::string name, std::span<const ResidentProgram> known,
               const ResidentProgram* own, Console* diagnostics);
  ~ResidentArea();
  ResidentArea(const ResidentArea&) = delete;
  ResidentArea& operator=(const ResidentArea&) = delete;

  // The installed copy, looked for again as long as none has been found.
  // A program that may stay resident itself takes the installation lock at
  // the first look that finds none and keeps it until it has stayed
  // resident or ends, so that of two installers started at once the second
  // finds the first one's copy.
  const InstalledCopy* find();
  const InstalledCopy* found() const { return copy_ ? &*copy_ : nullptr; }

  // Makes `image`, the program's memory from its PSP at `segment`, the
  // installed copy of `own`: the object is made whole or not at all. An
  // object of that name that is there already (another copy, or one that
  // is not a resident area) is left as it is; then, and when the object
  // cannot be made, the program ends with exit code 1 and a line on
  // standard error.
  void install(uint16_t segment, FarPtr vector, std::span<const uint8_t> image);

  const std::string& name() const { return name_; }

  // The header before the memory, in bytes.
  static constexpr std::size_t kHeaderSize = 64;

 private:
  // Opens and checks the object; the reason it cannot be taken otherwise.
  std::optional<std::string> look();
  void lock();
  void unlock();
  [[noreturn]] void fail(const std::string& line);
  void note(const std::string& line);

  std::string name_;
  std::span<const ResidentProgram> known_;
  const ResidentProgram* own_;
  Console* diagnostics_;
  std::optional<InstalledCopy> copy_;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  int lockFd_ = -1;
  bool lockTried_ = false;
  bool noted_ = false;
};

}  // namespace kq
