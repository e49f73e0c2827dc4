/*
 * Runs small programs through runMain and checks that a returned value, an early exit and an
 * escaping exception each come back as an exit code.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/exit.h"
#include "platform/host.h"

namespace kq {
namespace {

// readlink adds no terminating zero, so the string is built from the returned length; a failure
// gives an empty string.
std::string ownExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Returns 3 only if the arguments, environment and host root path are all as expected, and 4
// otherwise.
int checksArguments(Host& host, const std::vector<std::string>& args) {
  const bool ok = args == std::vector<std::string>{ownExecutable(), "-U", "C:\\MAIL\\IN"} &&
                  host.env.get("KQ_HOST_TEST") == "seen" &&
                  host.fs.hostPath("/") == std::optional<std::string>("/");
  return ok ? 3 : 4;
}
int endsEarly(Host&, const std::vector<std::string>&) { exitProgram(7); }
int failsInside(Host&, const std::vector<std::string>&) { throw std::runtime_error("lost"); }

TEST(RunMain, PassesArgumentsAndTurnsExitsIntoCodes) {
  ::setenv("KQ_HOST_TEST", "seen", 1);
  std::string name = "kqmail";  // what the shell passed, not where the program lives
  std::string a1 = "-U", a2 = "C:\\MAIL\\IN";
  char* argv[] = {name.data(), a1.data(), a2.data(), nullptr};
  struct Case {
    ProgramMain program;
    int code;
  } cases[] = {{checksArguments, 3}, {endsEarly, 7}, {failsInside, 255}};
  // The later cases run only if runMain returns to its caller after exitProgram instead of ending
  // the process.
  for (const Case& c : cases) EXPECT_EQ(runMain(c.program, 3, argv), c.code);
  ::unsetenv("KQ_HOST_TEST");
}

}  // namespace
}  // namespace kq
