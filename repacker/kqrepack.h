#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::repack {

// KQREPACK: rewrites every section file that holds more messages than its
// purge level allows, without its deleted (and, by deletion mode, flagged)
// messages, then purges the oldest down to the level. args[0] is the
// program's own path. A completed run ends with exit code 0.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::repack
