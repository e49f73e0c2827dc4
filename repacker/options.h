#pragma once
// The repacker's command line: KQREPACK configfile option [option ...].
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace kq::repack {

enum class DeletionMode {
  DeletedOnly,  // -D, and the mode when none is given
  Automatic,    // -A: flagged messages go without asking
  Interactive,  // -I: the operator is asked about each flagged message
};

// Purge levels are 16-bit signed numbers on the board; a count beyond this
// is refused rather than wrapped or cut.
constexpr int32_t kMaxPurgeLevel = 32767;

struct Options {
  DeletionMode mode = DeletionMode::DeletedOnly;
  int32_t purgeCount = 0;  // 0 when -P is not given
};

// Prints the usage text and ends with exit code 1.
[[noreturn]] void showUsage(Console& console);

// Parses the options from args[2] on (args[0] is the program, args[1] the
// configuration file). Prints the "Purge invoked" line for every -P; ends
// the program on an unknown option (usage, 1), a purge count of 0 (2), a
// purge count above kMaxPurgeLevel (1) and conflicting modes (1).
Options parseOptions(Console& console, const std::vector<std::string>& args);

}  // namespace kq::repack
