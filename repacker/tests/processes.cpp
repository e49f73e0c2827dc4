/*
 * Runs a built program as a child process with its drive C: set through the environment, and
 * collects its exit code and output. The start returns at once with the pid, so a test can act
 * while the child runs; the wait then reaps it, after which the output files are complete and can
 * be read.
 */
#include "repacker/tests/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kq::repack::testing {

std::string builtProgram(const std::string& name) {
  return std::string(KQ_BINARY_DIR) + "/repacker/" + name;
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& driveC, const std::string& outFile,
                   const std::string& errFile) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings of `words`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // Inherited drive settings are dropped, so the child sees only the drive given here.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("KQ_DRIVE_", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("KQ_DRIVE_C=" + driveC);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading standard input gives end of file at once instead of waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

// Death by signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
int waitProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kq::repack::testing
