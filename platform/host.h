#pragma once
// Everything a program needs from the machine it runs on, one small
// interface per service. Programs are `int run(Host&, args)`; tests hand
// them doubles.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/keyboard_flags.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kq {

struct Host {
  Environment& env;
  FileSystem& fs;
  Clock& clock;
  Console& console;
  ProcessRunner& process;
  Machine& machine;
  PathResolver& paths;
  // The host's directory of the suite's definitions files, looked in when a
  // program has none beside it (/etc/kq-suite on an installed system; empty
  // for none, as in tests unless they set one).
  std::string definitionsDir;
};

// The resident programs' code that a program carries (HostServices).
struct Residents {
  std::span<const ResidentProgram> known;
  const ResidentProgram* own = nullptr;  // the program's own, when it stays resident
};

// The real host: the process environment, files, clock, console and
// process start of a POSIX system.
class PosixHost {
 public:
  explicit PosixHost(Residents residents = {});
  ~PosixHost();
  Host& host() { return *host_; }

 private:
  PosixEnvironment env_;
  PosixConsole console_;
  PathResolver paths_;
  std::unique_ptr<FileSystem> fs_;
  PosixClock clock_;
  std::unique_ptr<PosixProcessRunner> process_;
  LinuxConsoleKeyboard keyboard_;
  HostMachine machine_;
  std::unique_ptr<Host> host_;
};

// Makes the POSIX file system over a resolver.
std::unique_ptr<FileSystem> makePosixFileSystem(PathResolver& paths);

using ProgramMain = int (*)(Host&, const std::vector<std::string>&);
// The thin main of every program: builds the real host, passes the argument
// list (argument 0 is the program's own path as the host reports it) and
// turns the program's exit into the process's exit code.
// `residents`: for the programs that call or are resident programs.
int runMain(ProgramMain program, int argc, char** argv, Residents residents = {});

}  // namespace kq
