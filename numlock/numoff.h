#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::numoff {

// NUMOFF: clears the Num Lock bit (20h) of the BIOS keyboard flag byte at
// 0040:0017 and leaves its other bits as they were. Takes no arguments and
// prints nothing; exit code 0. Where the byte reaches no keyboard (the host
// maps it to the virtual console the program runs on), one line on stderr
// and exit code 1, so that a start-up script can tell.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::numoff
