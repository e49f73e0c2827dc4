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

// How a section over its limit is rewritten. Once: a survey of the message
// headers shows the copy's screen and tells what it keeps, and only what
// the purge after it keeps is written; run's way whenever the survey
// settles it. In two rewrites: the copy replaces the section, then the
// purge replaces that copy (run's way when flagged messages must be asked
// about, or a copy of the copy would stop early). Both print the same lines
// and leave the same files; tests compare them.
enum class Rewrites { Once, CopyThenPurge };
int run(Host& host, const std::vector<std::string>& args, Rewrites rewrites);

}  // namespace kq::repack
