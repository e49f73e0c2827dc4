#include "platform/testing/processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kq::testing {

namespace {

std::atomic<int> started{0};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& directory) {
  const std::string stem = directory + "/run" + std::to_string(started++);
  outFile_ = stem + ".out";
  errFile_ = stem + ".err";
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var(*e);
    bool replaced = false;
    for (const std::string& set : env) replaced = replaced || var.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

StartedProgram::~StartedProgram() {
  if (!waited_) wait();
}

Finished StartedProgram::wait() {
  Finished f;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
  }
  waited_ = true;
  if (WIFEXITED(status)) f.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) f.code = 128 + WTERMSIG(status);
  f.out = slurp(outFile_);
  f.err = slurp(errFile_);
  return f;
}

Finished runToEnd(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& directory) {
  return StartedProgram(program, args, env, directory).wait();
}

std::string builtProgram(const std::string& relative) { return std::string(KQ_BINARY_DIR) + "/" + relative; }

}  // namespace kq::testing
