#include "platform/process.h"

#include <dirent.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/paths.h"

extern char** environ;

namespace kq {

CommandLine& CommandLine::op(std::string_view text) {
  pieces_.push_back({std::string(text), false});
  return *this;
}

CommandLine& CommandLine::outside(std::string_view text) {
  pieces_.push_back({std::string(text), true});
  return *this;
}

std::string CommandLine::text() const {
  std::string line;
  for (const Piece& p : pieces_) line += p.text;
  return line;
}

std::optional<std::string> deviceHostPath(std::string_view word, const Environment& env) {
  if (!word.empty() && word.back() == ':') word.remove_suffix(1);
  auto upper = [](std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  std::string name = upper(word);
  if (name == "NUL") return "/dev/null";
  if (name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '4') {
    if (auto mapped = env.get("KQ_" + name); mapped && !mapped->empty()) return *mapped;
    return "/dev/ttyS" + std::string(1, static_cast<char>(name[3] - 1));
  }
  return std::nullopt;
}

namespace {

// Single quotes keep every byte literal; an embedded quote ends the quoted
// run, is escaped and starts a new one.
std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// An executable entry of `dir` named `name` in any case, the exact
// spelling first, else the first match in byte order.
std::optional<std::string> findInDir(const std::string& dir, const std::string& name) {
  std::string base = dir.empty() ? "." : dir;
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string exact = base == "/" ? "/" + name : base + "/" + name;
  if (isExecutableFile(exact)) return exact;
  DIR* d = ::opendir(base.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(matches.begin(), matches.end());
  for (const std::string& m : matches) {
    std::string path = base == "/" ? "/" + m : base + "/" + m;
    if (isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

// The DOS program search over `dirs`: in each directory NAME.COM, NAME.EXE,
// then NAME itself (a host program), in any case. A name that carries its
// own extension is looked for as it stands. Only files the host can start
// count, so a DOS program left beside a host one does not hide it.
std::optional<std::string> findProgram(std::string_view name, const std::vector<std::string>& dirs) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> candidates;
  std::string n(name);
  if (n.find('.') == std::string::npos) {
    candidates = {n + ".COM", n + ".EXE", n};
  } else {
    candidates = {n};
  }
  for (const std::string& dir : dirs) {
    for (const std::string& c : candidates) {
      if (auto hit = findInDir(dir, c)) return hit;
    }
  }
  return std::nullopt;
}

std::vector<std::string> pathDirs(const Environment& env) {
  std::vector<std::string> dirs;
  auto value = env.get("PATH");
  if (!value) return dirs;
  const std::string& path = *value;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    dirs.push_back(dir.empty() ? "." : dir);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return dirs;
}

std::string dirName(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string baseName(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A program named by a path ("C:\UTIL\PKZIP", "/usr/bin/zip") or by a bare
// name looked up in `dirs`.
std::optional<std::string> locateProgram(std::string_view name, const std::vector<std::string>& dirs,
                                         PathResolver& paths) {
  bool isPath = PathResolver::looksLikePath(name) || name.find('/') != std::string_view::npos;
  if (!isPath) return findProgram(name, dirs);
  auto host = paths.resolve(name);
  if (!host) return std::nullopt;
  if (isExecutableFile(*host)) return host;
  return findProgram(baseName(*host), {dirName(*host)});
}

// A word of the line: operator and outside segments glued together.
struct Segment {
  std::string text;
  bool outside;
};
using Word = std::vector<Segment>;

std::string joined(const Word& w) {
  std::string s;
  for (const Segment& seg : w) s += seg.text;
  return s;
}

bool anyOutside(const Word& w) {
  return std::any_of(w.begin(), w.end(), [](const Segment& s) { return s.outside; });
}

// The device a word names. Only the line's own text names one: a name that
// came from outside (found in a directory or an archive, a caller's answer)
// names a file, so an upload's inner archive COM1.LZH never has its new
// archive packed into the serial port's path.
std::optional<std::string> deviceOf(const Word& w, const Environment& env) {
  if (anyOutside(w)) return std::nullopt;
  return deviceHostPath(joined(w), env);
}

std::vector<Word> splitWords(const CommandLine& line) {
  std::vector<Word> words;
  Word current;
  auto endWord = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (const CommandLine::Piece& p : line.pieces()) {
    if (p.outside) {
      current.push_back({p.text, true});
      continue;
    }
    for (char c : p.text) {
      if (isBlank(c)) {
        endWord();
      } else if (!current.empty() && !current.back().outside) {
        current.back().text += c;
      } else {
        current.push_back({std::string(1, c), false});
      }
    }
  }
  endWord();
  return words;
}

class ShellTextBuilder {
 public:
  ShellTextBuilder(PathResolver& paths, FileSystem& fs, const Environment& env)
      : paths_(paths), fs_(fs), env_(env) {}

  std::string build(const CommandLine& line) {
    std::vector<Word> words = splitWords(line);
    std::string out;
    bool command = true;         // the next plain word names the program
    bool redirectNext = false;   // the previous word was a bare "<" or ">"
    for (Word& w : words) {
      if (!out.empty()) out += ' ';
      std::string prefix = takeRedirection(w);
      if (!prefix.empty()) {
        out += prefix;
        if (w.empty()) {  // "<" alone: the target is the next word
          redirectNext = true;
          continue;
        }
        out += target(w);
        continue;
      }
      if (redirectNext) {
        redirectNext = false;
        out += target(w);
        continue;
      }
      out += command ? commandWord(w) : argument(w);
      command = false;
    }
    return out;
  }

 private:
  // True when a wildcard of the last component comes from outside text:
  // such a word is taken literally, never expanded.
  static bool outsideWildcard(const Word& w) {
    std::string all = joined(w);
    std::size_t lastStart = all.find_last_of("\\/:");
    lastStart = lastStart == std::string::npos ? 0 : lastStart + 1;
    std::size_t pos = 0;
    for (const Segment& s : w) {
      std::size_t end = pos + s.text.size();
      if (s.outside && end > lastStart) {
        std::size_t from = std::max(pos, lastStart) - pos;
        if (hasWildcard(std::string_view(s.text).substr(from))) return true;
      }
      pos = end;
    }
    return false;
  }

  // Strips a leading "<", ">" or ">>" of operator text from the word.
  static std::string takeRedirection(Word& w) {
    if (w.empty() || w.front().outside) return "";
    std::string& t = w.front().text;
    std::size_t n = 0;
    if (t.rfind(">>", 0) == 0) n = 2;
    else if (!t.empty() && (t[0] == '<' || t[0] == '>')) n = 1;
    if (n == 0) return "";
    std::string prefix = t.substr(0, n);
    t.erase(0, n);
    if (t.empty()) w.erase(w.begin());
    return prefix;
  }

  // The target of a redirection: a device, a path, or a name as written.
  std::string target(const Word& w) {
    std::string text = joined(w);
    if (auto device = deviceOf(w, env_)) return shellQuote(*device);
    if (PathResolver::looksLikePath(text)) return pathWord(w, false);
    return anyOutside(w) ? shellQuote(text) : text;
  }

  std::string commandWord(const Word& w) {
    std::string text = joined(w);
    if (auto found = locateProgram(text, pathDirs(env_), paths_)) return shellQuote(*found);
    if (PathResolver::looksLikePath(text)) return pathWord(w, false);
    return anyOutside(w) ? shellQuote(text) : text;
  }

  std::string argument(const Word& w) {
    std::string text = joined(w);
    if (auto device = deviceOf(w, env_)) return shellQuote(*device);
    if (PathResolver::looksLikePath(text)) return pathWord(w, !outsideWildcard(w));
    return anyOutside(w) ? shellQuote(text) : text;
  }

  // A path resolved to the host; wildcards in its last component expanded
  // into the matching names (in byte order), each quoted. A pattern that
  // matches nothing stays one quoted word, as DOS programs expect to report
  // it themselves.
  std::string pathWord(const Word& w, bool expand) {
    std::string text = joined(w);
    auto host = paths_.resolve(text);
    if (!host) return shellQuote(text);
    if (!expand || !hasWildcard(baseName(text))) return shellQuote(*host);
    std::vector<DirEntry> found = fs_.find(text, 0);
    if (found.empty()) return shellQuote(*host);
    std::string dir = dirName(*host);
    std::string out;
    for (const DirEntry& e : found) {
      if (!out.empty()) out += ' ';
      out += shellQuote(dir == "/" ? "/" + e.name : dir + "/" + e.name);
    }
    return out;
  }

  PathResolver& paths_;
  FileSystem& fs_;
  const Environment& env_;
};

// Waits for a started child; its exit status, or -1 when a signal ended it.
int waitFor(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0); while (r < 0 && errno == EINTR);
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Starts argv[0] (a path, or a name looked up along the host's PATH when it
// has no slash) and waits; nullopt when it cannot be started.
std::optional<int> spawnAndWait(const std::vector<std::string>& args) {
  std::fflush(nullptr);  // our buffered output comes before the program's
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = args[0].find('/') == std::string::npos
               ? ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
               : ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::nullopt;
  return waitFor(pid);
}

bool isPosixShell(std::string_view path) {
  std::string name = baseName(path);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kShells[] = {"sh", "bash", "dash", "ksh", "zsh", "busybox",
                                                 "ash", "mksh"};
  return std::find(std::begin(kShells), std::end(kShells), name) != std::end(kShells);
}

// The absolute directories of PATH: an empty or relative entry names the
// current directory, which a direct start never searches.
std::vector<std::string> absolutePathDirs(const Environment& env) {
  std::vector<std::string> dirs = pathDirs(env);
  std::erase_if(dirs, [](const std::string& d) { return d.empty() || d[0] != '/'; });
  return dirs;
}

}  // namespace

std::string hostShellText(const CommandLine& line, PathResolver& paths, FileSystem& fs,
                          const Environment& env) {
  return ShellTextBuilder(paths, fs, env).build(line);
}

PosixProcessRunner::PosixProcessRunner(const Environment& env, PathResolver& paths, FileSystem& fs)
    : env_(env), paths_(paths), fs_(fs) {}

int PosixProcessRunner::runShell(const CommandLine& line) {
  std::string shell = "/bin/sh";
  if (auto comspec = env_.get("COMSPEC"); comspec && !comspec->empty()) {
    auto found = locateProgram(*comspec, pathDirs(env_), paths_);
    if (!found) return -1;
    shell = *found;
  }
  std::string text = hostShellText(line, paths_, fs_, env_);
  std::string flag = isPosixShell(shell) ? "-c" : "/C";
  return spawnAndWait({shell, flag, text}).value_or(-1);
}

std::optional<int> PosixProcessRunner::runProgram(std::string_view name, const CommandLine& tail) {
  auto program = locateProgram(name, absolutePathDirs(env_), paths_);
  if (!program) return std::nullopt;
  std::vector<std::string> args{*program};
  for (const Word& w : splitWords(tail)) {
    std::string word = joined(w);
    if (auto device = deviceOf(w, env_)) {
      args.push_back(*device);
    } else if (PathResolver::looksLikePath(word)) {
      args.push_back(paths_.resolve(word).value_or(word));
    } else {
      args.push_back(std::move(word));
    }
  }
  return spawnAndWait(args);
}

}  // namespace kq
