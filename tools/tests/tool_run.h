#pragma once
// Running outside commands from the tools' tests: a shell command in a
// directory, its status and its standard error; skipping when a Debian
// archiver is missing, except on CI, where a missing archiver is a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kq::tools::testing {

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

struct Ran {
  int status = -1;
  std::string output;  // standard output and standard error together
};

inline Ran runIn(const std::string& dir, const std::string& command) {
  const std::string full = "cd " + shellQuote(dir) + " && { " + command + " ; } 2>&1";
  Ran r;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A scratch directory, removed with its contents.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/kqtools.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~Scratch() { runIn("/", "rm -rf " + shellQuote(path_)); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A copy of the sample board (examples/board) in a scratch directory, and
// the built programs run there with drive C: mapped to it.
class SampleBoardCopy {
 public:
  SampleBoardCopy() {
    copied_ = runIn(scratch_.path(), "cp -R " + shellQuote(std::string(KQ_SOURCE_DIR) + "/examples/board/.") +
                                         " .")
                  .status == 0;
  }
  bool copied() const { return copied_; }
  std::string operator/(const std::string& name) const { return scratch_ / name; }
  // `program` relative to the build directory ("userconv/usrmigr"), then
  // its arguments as the shell reads them.
  Ran run(const std::string& program, const std::string& args) const {
    return runIn(scratch_.path(), "KQ_DRIVE_C=" + shellQuote(scratch_.path()) + " " +
                                      shellQuote(std::string(KQ_BINARY_DIR) + "/" + program) + " " + args);
  }

 private:
  Scratch scratch_;
  bool copied_ = false;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::string readFile(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

inline bool haveCommand(const std::string& name) {
  return runIn("/", "command -v " + name + " >/dev/null").status == 0;
}

inline bool onCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace kq::tools::testing

// Skips the test when the command is missing; on CI the test fails instead.
#define KQ_REQUIRE_COMMAND(name)                                                   \
  do {                                                                             \
    if (!::kq::tools::testing::haveCommand(name)) {                                \
      if (::kq::tools::testing::onCi()) FAIL() << name << " is not installed (CI)"; \
      GTEST_SKIP() << name << " is not installed (bash scripts/install-deps.sh)";   \
    }                                                                              \
  } while (0)
