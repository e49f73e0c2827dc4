#pragma once
// Directory trees that an outside program filled from what callers sent (an
// upload's archive unpacked into a temporary directory). Both calls work
// below the directory without ever following a symbolic link: a link that
// an archive held can neither lead a removal out of the tree nor be read
// through by the next program.
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace kq {

// Removes every entry below `dir` that is neither a regular file nor a
// directory (symbolic links, devices, FIFOs, sockets), at any depth; returns
// the paths of those removed, relative to `dir`, '/'-separated, in the order
// met. An entry that cannot be removed is returned with " (not removed)"
// after it.
std::vector<std::string> removeSpecialEntries(FileSystem& fs, std::string_view dir);

// Removes everything inside `dir` and keeps the directory itself (links as
// links; directories an archive made unreadable are opened up first). False
// when something is left, or `dir` is no directory.
bool emptyTree(FileSystem& fs, std::string_view dir);

}  // namespace kq
