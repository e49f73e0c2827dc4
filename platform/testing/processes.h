#pragma once
// Starting built programs as processes of their own from a test: settings
// added to the test's environment, standard input from /dev/null, standard
// output and error caught in files of a directory.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kq::testing {

struct Finished {
  int code = -1;  // the exit code, or 128 + the signal
  std::string out, err;
};

class StartedProgram {
 public:
  // `env`: "NAME=value" settings that replace the test's own of that name.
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
