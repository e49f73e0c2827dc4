#include "tools/unpack/outside.h"

#include "tools/unpack/source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace kq::unpack {

bool installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    std::string file(dirs.substr(0, colon));
    if (file.empty()) file.push_back('.');
    file.append("/").append(program);
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

int runIn(const std::string& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The unpacker holds off signals while it works; the archiver must not.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(2, 1) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int unpackIn(const std::string& dir, const std::vector<std::string>& argv, std::string& error) {
  if (!installed(argv[0])) {
    error = argv[0] + " is not installed";
    return kNoArchiver;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    error = "cannot make a directory for " + argv[0];
    return kNoStage;
  }
  const int status = runIn(dir, argv);
  if (status == 0) return 0;
  error = argv[0] + " failed (status " + std::to_string(status) + ")";
  return status > 0 ? status : kDamaged;
}

}  // namespace kq::unpack
