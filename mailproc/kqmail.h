#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::mail {

// KQMAIL: the run driver. args[0] is the program's own path.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::mail
