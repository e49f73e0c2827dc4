#pragma once
// Finding a caller's file in the board's download trees.
#include <string>

#include "platform/host.h"

namespace kq::doorfetch {

// A name that may be searched for: no drive, no directory, no redirection
// or pipe, not beginning with a full stop.
bool plainFileName(const std::string& name);

// Searches the whole tree of one download path (the name is appended to it
// as it stands, so a path without its backslash looks in its parent for a
// longer name). Every match, a file or a directory, prints "File Found...
// Please Wait." and becomes the found path, so the last match in the walk's
// order wins. Names match in any case; the found path carries the names as
// they are spelt on disk, so that it leads to that very file, except that a
// name with wildcards stays as the caller typed it. Empty when nothing
// matched.
std::string searchTree(Host& host, const std::string& downloadPath, const std::string& name);

}  // namespace kq::doorfetch
