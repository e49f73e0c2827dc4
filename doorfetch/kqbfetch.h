#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::doorfetch {

// KQBFETCH <configuration file> <port> <program> <words...>: asks the caller
// for a file name at each "@@@" and for a parameter at each "!!!", finds the
// file in the board's download trees and runs the completed command through
// the command processor with its output and input on the port. args[0] is
// the program's own path. Ends with the command processor's result.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::doorfetch
