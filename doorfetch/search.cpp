#include "doorfetch/search.h"

#include "common/dirwalk.h"
#include "common/format.h"

namespace kq::doorfetch {

namespace {

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

class Finder : public WalkVisitor {
 public:
  Finder(Host& host, std::string names) : host_(host), names_(std::move(names)) {}

  bool directory(const WalkedDirectory& dir) override {
    if (dir.error != FileError::None) {
      host_.console.error(format("kqbfetch: %s cannot be searched (%s)",
                                 printableName(dir.dosPath).c_str(), describe(dir.error)));
    }
    for (const DirEntry& e : dir.entries) {
      if (!dosWildcardMatch(names_, e.name)) continue;
      found_ = dir.dosPath + (hasWildcard(names_) ? names_ : e.name);
      host_.console.write("File Found... Please Wait.\r\n");
    }
    return true;
  }

  const std::string& found() const { return found_; }

 private:
  Host& host_;
  std::string names_;
  std::string found_;
};

}  // namespace

bool plainFileName(const std::string& name) {
  return name.find_first_of(":\\/<>|") == std::string::npos && (name.empty() || name[0] != '.');
}

std::string searchTree(Host& host, const std::string& downloadPath, const std::string& name) {
  const std::string pattern = downloadPath + name;
  const std::string_view dir = patternDirectory(pattern);
  Finder finder(host, pattern.substr(dir.size()));
  walkTree(host.fs, dir, finder);
  return finder.found();
}

}  // namespace kq::doorfetch
