#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::filedb {

// LISTGEN: builds the board's file database FILES1.BBS to FILES6.BBS, one
// per download path in use, from the configuration file named by args[1]
// (args[0] is the program's own path). A completed run ends with exit code
// 0, or 4 when a database could not be built (its old file stays).
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::filedb
