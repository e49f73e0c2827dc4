#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::keyshow {

// KEYSHOW: shows the value of every byte the keyboard delivers, one key to
// a line (an extended key as 0 and its scan code), until Ctrl-C (byte 3) or
// the end of input. Takes no arguments; ends with exit code 0.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::keyshow
