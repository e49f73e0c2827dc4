#pragma once
// Starting built programs as processes of their own from a test: the
// test's environment without its KQ_ settings, then the settings the test
// gives; standard input from /dev/null, standard output and error caught in
// files.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kq::testing {

// Where a program runs: its current directory (empty: the test's) and,
// with `ownGroup`, a process group of its own, so that a kill of -pid takes
// the programs it runs with it, as a crash of the machine would.
struct Placement {
  std::string directory;
  bool ownGroup = false;
};

// Starts `program` with `args` (argument 0 is added); `env` holds
// "NAME=value" settings, which replace the test's own of that name. Its
// output goes to `outFile`, its errors to `errFile`.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outFile,
                   const std::string& errFile, const Placement& placement = {});

// Waits for the process: its exit code, or 128 + the signal that ended it.
int waitProgram(pid_t pid);

// A file's bytes (empty when there is none).
std::string readFile(const std::string& path);

struct Finished {
  int code = -1;  // the exit code, or 128 + the signal
  std::string out, err;
};

// A started program whose output and errors are caught in files of
// `directory`.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::string& directory);
  ~StartedProgram();  // waits, if wait() was not called
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  Finished wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string outFile_, errFile_;
  bool waited_ = false;
};

// Starts the program and waits for it.
Finished runToEnd(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& directory);

// A program of the build: KQ_BINARY_DIR/relative.
std::string builtProgram(const std::string& relative);

}  // namespace kq::testing
