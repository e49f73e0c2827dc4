#pragma once
// The contract with outside programs: archivers, MOVE, comment and door
// programs are started and waited for; only their exit status is used.
#include <optional>
#include <string_view>

#include "platform/host.h"

namespace kq {

// Longest command line the command processor takes.
constexpr std::size_t kMaxCommandLine = 127;

// Runs a line through the command processor and waits. A line longer than
// 127 characters is refused (a line on stderr, result -1) rather than cut,
// since a cut line would name another file.
int runThroughCommandProcessor(Host& host, const CommandLine& line);

// Starts a program directly, never through the command processor (found
// along PATH, COM before EXE), with one command tail; nullopt when it
// cannot be started.
std::optional<int> startProgram(Host& host, std::string_view name, const CommandLine& tail);

}  // namespace kq
