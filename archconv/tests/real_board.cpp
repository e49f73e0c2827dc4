#include "archconv/tests/real_board.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kq::archconv::testing {

const char* const kToZip =
    "C:\\BBS\\\r\n"
    "ZIP\r\n"
    "KQMKZIP\r\n"
    "-9\r\n"
    "KQZIPCMT\r\n"
    "-Z\r\n"
    "C:\\BBS\\COMMENT.TXT\r\n"
    "ARC\r\nKQEXARC\r\n\r\n"
    "LZH\r\nKQEXLZH\r\n\r\n";

RealBoard::RealBoard() {
  runIn(dir.path(), "mkdir UP BBS DEFS");
  writeFile(dir / "BBS/COMMENT.TXT", "Converted on the KQ board\r\n");
}

pid_t RealBoard::start(const std::string& option) {
  const std::string program = KQ_KQFILCVT;
  std::vector<std::string> words{program, option};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("KQ_", 0) != 0 && var.rfind("PATH=", 0) != 0 && var.rfind("COMSPEC=", 0) != 0)
      env.push_back(var);
  }
  env.push_back("KQ_DRIVE_C=" + dir.path());
  env.push_back("KQ_DEF_DIR=" + dir / "DEFS");
  env.push_back(std::string("PATH=") + KQ_WRAPPERS_DIR + ":/usr/local/bin:/usr/bin:/bin");
  env.insert(env.end(), this->env.begin(), this->env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, up().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

int RealBoard::wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RealBoard::Result RealBoard::output(int status) const {
  return {status, readFile(dir / "out.txt"), readFile(dir / "err.txt")};
}

RealBoard::Result RealBoard::run(const std::string& option) { return output(wait(start(option))); }

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extractor for an archive, by its first bytes.
const char* extractorFor(const std::string& bytes) {
  if (bytes.rfind("PK", 0) == 0) return "unzip -qq";
  if (!bytes.empty() && bytes[0] == '\x1a') return "arc x";
  if (bytes.size() > 4 && bytes.compare(2, 3, "-lh") == 0) return "lhasa xq";
  return nullptr;
}

bool looksLikeArchive(const std::string& name) {
  const std::string u = upper(name);
  return u.size() > 4 && (u.ends_with(".ZIP") || u.ends_with(".ARC") || u.ends_with(".LZH"));
}

void collect(const std::string& archive, const std::string& prefix, std::map<std::string, std::string>& out) {
  namespace fs = std::filesystem;
  const std::string bytes = readFile(archive);
  const char* extract = extractorFor(bytes);
  Scratch dir;
  if (extract == nullptr ||
      runIn(dir.path(), std::string(extract) + " " + shellQuote(archive) + " >/dev/null </dev/null").status != 0) {
    out[prefix + "(unreadable)"] = bytes;
    return;
  }
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = upper(fs::relative(it->path(), dir.path()).string());
    if (it->is_symlink()) {
      out[prefix + rel] = "(link to " + fs::read_symlink(it->path()).string() + ")";
      continue;
    }
    if (!it->is_regular_file()) continue;
    if (looksLikeArchive(rel) && extractorFor(readFile(it->path().string())))
      collect(it->path().string(), prefix + rel + "/", out);
    else
      out[prefix + rel] = readFile(it->path().string());
  }
}

}  // namespace

std::map<std::string, std::string> leaves(const std::string& archive) {
  std::map<std::string, std::string> out;
  collect(archive, "", out);
  return out;
}

}  // namespace kq::archconv::testing
