#include "common/dirwalk.h"

#include <algorithm>
#include <utility>

#include "common/lines.h"

namespace kq {

namespace {

bool dosNameCharacter(unsigned char c) {
  if (c < 0x20 || c == 0x7F || c == ' ') return false;
  static constexpr std::string_view kRefused = "\"*+,./:;<=>?[\\]|";
  return kRefused.find(static_cast<char>(c)) == std::string_view::npos;
}

bool dosNamePart(std::string_view part, std::size_t longest) {
  if (part.empty() || part.size() > longest) return false;
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return dosNameCharacter(static_cast<unsigned char>(c)); });
}

bool hiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

// A hidden name the board can be given: after its dot only characters DOS
// takes, dots among them. A backslash would lead the board out of the
// directory the name is appended to.
bool listableHiddenName(std::string_view name) {
  if (!hiddenName(name) || name.size() < 2) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return c == '.' || dosNameCharacter(static_cast<unsigned char>(c));
  });
}

struct Subdirectory {
  std::string dosName;  // what the directory search of DOS would return
  std::string hostName;
};

class Walk {
 public:
  Walk(FileSystem& fs, WalkVisitor& visitor) : fs_(fs), visitor_(visitor) {}

  void visit(std::string dosPath, std::string hostPath, int depth) {
    std::vector<Subdirectory> subdirectories;
    {
      WalkedDirectory dir;
      dir.dosPath = std::move(dosPath);
      dir.hostPath = std::move(hostPath);
      dir.depth = depth;
      SearchResult found = fs_.search(dir.hostPath + "*.*", attr::kAll);
      dir.error = found.error;
      dir.entries.reserve(found.entries.size());
      for (DirEntry& e : found.entries) {
        if (!isDosName(e.name) && !listableHiddenName(e.name)) {
          visitor_.skipped(dir, e, WalkVisitor::Skip::NotDosName);
          continue;
        }
        dir.entries.push_back(std::move(e));
      }
      found.entries = {};
      for (const DirEntry& e : dir.entries) {
        if ((e.attributes & attr::kDirectory) == 0 || hiddenName(e.name)) continue;
        if (e.link) {
          visitor_.skipped(dir, e, WalkVisitor::Skip::LinkToDirectory);
          continue;
        }
        subdirectories.push_back({toUpper(e.name), e.name});
      }
      if (!visitor_.directory(dir)) return;
      dosPath = std::move(dir.dosPath);
      hostPath = std::move(dir.hostPath);
    }
    // Byte order of the DOS names; names equal there keep the order of the
    // search.
    std::stable_sort(subdirectories.begin(), subdirectories.end(),
                     [](const Subdirectory& a, const Subdirectory& b) { return a.dosName < b.dosName; });
    for (Subdirectory& s : subdirectories) {
      visit(dosPath + s.hostName + '\\', hostPath + s.hostName + '/', depth + 1);
      s = {};  // a walked name is no longer needed
    }
  }

 private:
  FileSystem& fs_;
  WalkVisitor& visitor_;
};

}  // namespace

bool isDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return dosNamePart(name, 8);
  return dosNamePart(name.substr(0, dot), 8) && dosNamePart(name.substr(dot + 1), 3);
}

std::string printableName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return shown;
}

std::string_view patternDirectory(std::string_view pattern) {
  const std::size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string_view::npos) return pattern.substr(0, cut + 1);
  if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
  return {};
}

void walkTree(FileSystem& fs, std::string_view dosDirectory, WalkVisitor& visitor) {
  std::string host;
  if (!dosDirectory.empty()) {
    std::optional<std::string> resolved = fs.hostPath(dosDirectory);
    if (!resolved) {
      // The drive is not mapped (the resolver has said which variable to
      // set): a directory that cannot be searched.
      WalkedDirectory dir;
      dir.dosPath = std::string(dosDirectory);
      dir.error = FileError::NotFound;
      visitor.directory(dir);
      return;
    }
    host = std::move(*resolved);
    if (!host.empty() && host.back() != '/') host += '/';
  }
  Walk(fs, visitor).visit(std::string(dosDirectory), std::move(host), 0);
}

}  // namespace kq
