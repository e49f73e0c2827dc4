#pragma once
#include "platform/console.h"

namespace kq::archconv {

// The help text, shown without an option and after a failure to read the
// definitions or the upload description file.
void printHelp(Console& console);

// Clears the screen, prints `message` and the help text, and ends the
// program with exit code 1.
[[noreturn]] void failWithHelp(Console& console, std::string_view message);

}  // namespace kq::archconv
