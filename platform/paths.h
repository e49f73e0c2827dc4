#pragma once
// DOS path strings to host paths. A drive "X:" maps to the directory named by
// the environment variable KQ_DRIVE_X; '\' and '/' both separate; each
// existing component matches an entry case-insensitively (exact spelling
// first); components that do not exist are taken as written; a native
// absolute path (/srv/bbs) starts at the host root; anything else is
// relative to the current directory. A path in the verbatim form
// "\\?\HOSTPATH" is HOSTPATH as it stands, nothing split or matched: the
// directory search names an entry so when its name holds a separator.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kq {

class Console;

// True when `name` is one DOS name that no path resolution takes apart: not
// empty, not "." or "..", without "\\", "/" or ":".
bool isSingleComponent(std::string_view name);

// The verbatim form of a host path ("\\?\" and the path).
std::string verbatimPath(std::string_view hostPath);

class PathResolver {
 public:
  // `diagnostics` receives the one stderr line for an unmapped drive.
  PathResolver(const Environment& env, Console* diagnostics);

  // nullopt when the path names a drive that is not mapped.
  std::optional<std::string> resolve(std::string_view dosPath);

  // True when the word looks like a path: a drive letter and colon, a
  // backslash anywhere, or a leading slash.
  static bool looksLikePath(std::string_view word);

 private:
  const Environment& env_;
  Console* diagnostics_;
  std::set<char> warned_;
};

}  // namespace kq
