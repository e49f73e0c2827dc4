/*
 * Starts outside programs through the host, either by the command processor with a length check or
 * directly without one.
 */
#include "common/outside.h"

#include "common/format.h"

namespace kq {

int runThroughCommandProcessor(Host& host, const CommandLine& line) {
  std::string text = line.text();
  // A text of 127 characters still runs; 128 returns before anything is started.
  if (text.size() > kMaxCommandLine) {
    host.console.error(format("command line of %zu characters is longer than %zu, not run: %s",
                              text.size(), kMaxCommandLine, text.c_str()));
    return -1;
  }
  return host.process.runShell(line);
}

std::optional<int> startProgram(Host& host, std::string_view name, const CommandLine& tail) {
  return host.process.runProgram(name, tail);
}

}  // namespace kq
