/*
 * Starts programs with posix_spawn, waits for them and reads back what they wrote. startProgram()
 * prepares arguments, environment and redirections and returns a pid, which waitProgram() later
 * turns into one exit number. StartedProgram ties the two together: it names the output files in
 * the given directory, and its wait() collects the code and both files once the process has ended.
 */
#include "platform/testing/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kq::testing {

namespace {

// Numbers the output files; atomic, so that starts from several threads get different names.
std::atomic<int> started{0};

// The setting's name with its '='.
std::string nameOf(const std::string& setting) { return setting.substr(0, setting.find('=') + 1); }

}  // namespace

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outFile,
                   const std::string& errFile, const Placement& placement) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into the strings of `words`, which must be complete first: adding to it
  // later could move them.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The test's own KQ_ settings (a drive, a resident area, a name server)
  // never reach the program: it sees only those the test gives.
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    bool replaced = var.rfind("KQ_", 0) == 0;
    // The '=' is part of the compared name, so "PATH=/bin" replaces "PATH=" but leaves "PATHEXT="
    // alone.
    for (const std::string& set : env) replaced = replaced || nameOf(var) == nameOf(set);
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added: the output files are opened before the change of directory, so
  // relative names count from the test's directory.
  if (!placement.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, placement.directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (placement.ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered as the child's pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error instead of setting errno. The attributes and actions are already
  // released when this throws.
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

int waitProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // An interrupted wait is tried again; any other failure, such as a pid already waited for,
    // gives -1.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& directory) {
  // The first start in "/tmp/x" writes "/tmp/x/run0.out" and "/tmp/x/run0.err".
  const std::string stem = directory + "/run" + std::to_string(started++);
  outFile_ = stem + ".out";
  errFile_ = stem + ".err";
  pid_ = startProgram(program, args, env, outFile_, errFile_);
}

StartedProgram::~StartedProgram() {
  if (!waited_) wait();
}

Finished StartedProgram::wait() {
  Finished f;
  f.code = waitProgram(pid_);
  // The pid is used up now, so the destructor must not wait for it again.
  waited_ = true;
  f.out = readFile(outFile_);
  f.err = readFile(errFile_);
  return f;
}

Finished runToEnd(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& directory) {
  return StartedProgram(program, args, env, directory).wait();
}

std::string builtProgram(const std::string& relative) { return std::string(KQ_BINARY_DIR) + "/" + relative; }

}  // namespace kq::testing
