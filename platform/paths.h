#pragma once
// DOS path strings to host paths. A drive "X:" maps to the directory named by
// the environment variable KQ_DRIVE_X; '\' and '/' both separate; each
// existing component matches an entry case-insensitively (exact spelling
// first); components that do not exist are taken as written; a native
// absolute path (/srv/bbs) starts at the host root; anything else is
// relative to the current directory.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kq {

class Console;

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
