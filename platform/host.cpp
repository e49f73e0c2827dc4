#include "platform/host.h"

#include <unistd.h>

#include <climits>
#include <exception>

#include "platform/exit.h"

// Fixed when the suite is built: the system's configuration directory.
#ifndef KQ_SYSTEM_DEF_DIR
#define KQ_SYSTEM_DEF_DIR "/etc/kq-suite"
#endif

namespace kq {

PosixHost::PosixHost(Residents residents)
    : paths_(env_, &console_),
      fs_(makePosixFileSystem(paths_)),
      process_(std::make_unique<PosixProcessRunner>(env_, paths_, *fs_)),
      machine_(HostServices{&console_, &env_, residents.known, residents.own, &keyboard_}),
      host_(std::make_unique<Host>(
          Host{env_, *fs_, clock_, console_, *process_, machine_, paths_, KQ_SYSTEM_DEF_DIR})) {}

PosixHost::~PosixHost() = default;

namespace {

// The program's own path as the host reports it (its definitions file lives
// beside it); argv[0] when the host cannot say.
std::string ownPath(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace

int runMain(ProgramMain program, int argc, char** argv, Residents residents) {
  std::vector<std::string> args;
  args.push_back(ownPath(argc > 0 ? argv[0] : nullptr));
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  PosixHost posix(residents);
  Host& host = posix.host();
  int code;
  try {
    code = program(host, args);
  } catch (const ProgramExit& e) {
    code = e.code;
  } catch (const std::exception& e) {
    // Unwinding has closed the files and written back pending section
    // headers; an escaped exception would have ended the process without.
    host.console.flush();
    host.console.error(std::string("internal error: ") + e.what());
    code = 255;
  }
  host.console.flush();
  return code;
}

}  // namespace kq
