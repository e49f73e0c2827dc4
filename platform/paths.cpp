#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/console.h"

namespace kq {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// DOS names compare without regard to the case of ASCII letters; other
// bytes must be equal.
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldCase(x) == foldCase(y);
         });
}

bool hasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The entry of `dir` that matches `name` ignoring case; when several do, the
// first in byte order, so that the choice does not depend on the order in
// which the host lists them.
std::optional<std::string> matchIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (equalIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  ::closedir(d);
  return best;
}

// The components of a DOS or native path; empty ones (doubled or trailing
// separators) are dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A drive's path never leaves the drive: as on DOS, ".." at its root stays
// there, so a name such as "C:\..\..\etc" cannot reach the host outside
// the drive's directory. Names are taken apart by their text, as DOS does.
std::vector<std::string_view> withinDrive(const std::vector<std::string_view>& parts) {
  std::vector<std::string_view> kept;
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return kept;
}

constexpr std::string_view kVerbatim = "\\\\?\\";

}  // namespace

bool isSingleComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

std::string verbatimPath(std::string_view hostPath) {
  std::string path(kVerbatim);
  path += hostPath;
  return path;
}

PathResolver::PathResolver(const Environment& env, Console* diagnostics)
    : env_(env), diagnostics_(diagnostics) {}

std::optional<std::string> PathResolver::resolve(std::string_view dosPath) {
  if (dosPath.substr(0, kVerbatim.size()) == kVerbatim) return std::string(dosPath.substr(kVerbatim.size()));
  std::string base;
  std::string_view rest = dosPath;
  if (hasDrive(dosPath)) {
    char drive = static_cast<char>(dosPath[0] & ~0x20);
    std::string variable = std::string("KQ_DRIVE_") + drive;
    std::optional<std::string> mapped = env_.get(variable);
    if (!mapped || mapped->empty()) {
      if (diagnostics_ != nullptr && warned_.insert(drive).second)
        diagnostics_->error(std::string("drive ") + drive + ": is not mapped; set " + variable +
                            " to the directory that stands for it");
      return std::nullopt;
    }
    base = *mapped;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "C:NAME" (relative to the drive's current directory on DOS) starts at
    // the drive's directory: the host keeps no current directory per drive.
    rest = dosPath.substr(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    base = "/";
  }

  std::vector<std::string_view> parts = components(rest);
  if (hasDrive(dosPath)) parts = withinDrive(parts);
  const bool trailingSeparator = !rest.empty() && isSeparator(rest.back());

  // The path as written, when it exists, is the answer (no directory is
  // listed): the common case of names the programs build in the board's
  // own spelling.
  std::string written = base;
  written.reserve(base.size() + rest.size() + 1);
  for (std::string_view part : parts) {
    if (!written.empty() && written.back() != '/') written += '/';
    written += part;  // as join() puts them together, without a copy per part
  }
  if (trailingSeparator && !written.empty() && written.back() != '/') written += '/';
  if (written.empty() || entryExists(written)) return written;

  std::string out = base;
  bool missing = false;  // once a component is missing, the rest are as written
  for (std::string_view part : parts) {
    std::string exact = join(out, part);
    if (missing || part == "." || part == ".." || entryExists(exact)) {
      out = std::move(exact);
      continue;
    }
    if (std::optional<std::string> match = matchIgnoringCase(out, part)) {
      out = join(out, *match);
    } else {
      out = std::move(exact);
      missing = true;
    }
  }
  if (trailingSeparator && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool PathResolver::looksLikePath(std::string_view word) {
  return hasDrive(word) || word.find('\\') != std::string_view::npos ||
         (!word.empty() && word[0] == '/');
}

}  // namespace kq
