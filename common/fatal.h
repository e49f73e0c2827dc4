#pragma once
// A fatal end: print the fixed message and leave with the exit code.
#include <string_view>

#include "platform/console.h"
#include "platform/exit.h"

namespace kq {

[[noreturn]] void fatal(Console& console, std::string_view message, int code);

}  // namespace kq
