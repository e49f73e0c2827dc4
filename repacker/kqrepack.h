#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::repack {

// A completed run in which a copy stopped at damage and what followed it was
// kept in a side file.
constexpr int kKeptAsideExit = 3;

// KQREPACK: rewrites every section file that holds more messages than its
// purge level allows, without its deleted (and, by deletion mode, flagged)
// messages, then purges the oldest down to the level. args[0] is the
// program's own path. A completed run ends with exit code 0, or
// kKeptAsideExit when damage was found.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::repack
