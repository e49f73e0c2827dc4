#pragma once
// What the attack tests compare before and after an unpack: everything
// below a directory, and how often a diagnostic names a refused entry.
#include <filesystem>
#include <map>
#include <string>

#include "tools/tests/tool_run.h"

namespace kq::tools::testing {

// Everything below `root` but the directory `skip` (relative to root):
// path -> its contents, "directory", or "link to TARGET".
inline std::map<std::string, std::string> snapshot(const std::string& root, const std::string& skip) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) seen[rel] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) seen[rel] = "directory";
    else seen[rel] = readFile(it->path());
  }
  return seen;
}

inline int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace kq::tools::testing
