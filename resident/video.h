#pragma once
// Screen output through the video BIOS only (INT 10h), so that it works in
// a multitasker's window.
#include <string_view>

#include "platform/machine.h"

namespace kq::resident {

// Sets the current video mode again, which clears the screen.
void clearScreen(Machine& m);
// Teletype output, one character at a time: page 0, colour 0Eh (used in
// graphics modes).
void teletype(Machine& m, std::string_view text);

}  // namespace kq::resident
