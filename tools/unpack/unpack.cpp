#include "tools/unpack/unpack.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "tools/unpack/source.h"

namespace kq::unpack {
namespace {

void say(const std::string& line) { std::fprintf(stderr, "kqextract: %s\n", line.c_str()); }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<ArchiveType> namedType(const std::string& word, const std::string& archive) {
  const std::string type = upper(word);
  if (type == "ZIP") return ArchiveType::Zip;
  if (type == "ARC") return ArchiveType::Arc;
  if (type == "LZH") return ArchiveType::Lzh;
  if (type == "ZOO") return ArchiveType::Zoo;
  if (type == "AUTO") return sniffType(archive);
  return std::nullopt;
}

// Signals wait while the unpacker works, so that an interrupted run still
// takes back what it placed and removes its working directory; they arrive
// when this goes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

std::unique_ptr<Source> sourceFor(ArchiveType type, const std::string& archive, Stage& stage) {
  switch (type) {
    case ArchiveType::Arc: return arcSource(archive);
    case ArchiveType::Zoo: return zooSource(archive, stage);
    case ArchiveType::Zip:
    case ArchiveType::Lzh: break;
  }
  return libarchiveSource(archive, type);
}

int unpack(const Mode& mode, ArchiveType type, const std::string& archive, const std::string& shownName) {
  std::string error;
  std::unique_ptr<Stage> stage = Stage::create(error);
  if (!stage) {
    say(error);
    return kNoStage;
  }
  std::unique_ptr<Source> source = sourceFor(type, archive, *stage);
  std::vector<Entry> entries;
  if (const int status = source->list(entries, error)) {
    say(shownName + ": " + error);
    return status;
  }
  std::vector<bool> chosen(entries.size(), false);
  std::vector<Stage::File> files;
  unsigned long long bytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (std::optional<std::string> why = mode.filter(entries[i])) {
      say(shownName + ": " + shown(entries[i].name) + " left out: " + *why);
      continue;
    }
    chosen[i] = true;
    files.push_back({Stage::slot(i), mode.placed ? mode.placed(entries[i].name) : entries[i].name});
    // Declared sizes are the sender's: their sum must not wrap round to a
    // small number.
    const unsigned long long size = entries[i].size.value_or(0);
    bytes = size > ULLONG_MAX - bytes ? ULLONG_MAX : bytes + size;
  }
  if (files.empty()) {
    say(shownName + " holds nothing to unpack");
    return kNothingUsable;
  }
  if (!roomFor(bytes)) {
    say(shownName + ": not enough room for " + std::to_string(bytes) + " bytes");
    return kCannotPlace;
  }
  if (const int status = source->extract(entries, chosen, *stage, error)) {
    say(shownName + ": " + error);
    return status;
  }
  std::vector<Stage::Placed> placed;
  if (!stage->place(files, placed, error)) {
    say(error);
    return kCannotPlace;
  }
  for (const Stage::Placed& p : placed)
    if (p.name != p.wanted) say(shown(p.wanted) + " was taken, stored as " + p.name);
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  if (args.size() != 4) {
    say("usage: kqextract PACKETS ZIP|ARC|LZH|ZOO|AUTO ARCHIVE");
    say("       kqextract FILES ZIP|ARC|LZH|ZOO|AUTO ARCHIVE");
    return kUsage;
  }
  const Mode* mode = findMode(args[1]);
  if (mode == nullptr) {
    say("unknown mode " + shown(args[1]));
    return kUsage;
  }
  const std::string& archive = args[3];
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(archive.c_str(), R_OK) != 0) {
    say("cannot read " + shown(archive));
    return kUsage;
  }
  const std::optional<ArchiveType> type = namedType(args[2], archive);
  if (!type) {
    say("unknown archive type " + shown(args[2]) + " for " + shown(archive));
    return kUnknownType;
  }
  // The outside archivers run in another directory.
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(archive, ec).string();
  SignalsHeld held;
  return unpack(*mode, *type, ec ? archive : absolute, shown(archive));
}

std::optional<ArchiveType> sniffType(const std::string& path) {
  unsigned char b[5] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    (void)n;
  }
  if (b[0] == 0x1A) return ArchiveType::Arc;
  if (b[0] == 'P' && b[1] == 'K') return ArchiveType::Zip;
  if (b[0] == 'Z' && b[1] == 'O') return ArchiveType::Zoo;
  if (b[3] == 'l' && b[4] == 'h') return ArchiveType::Lzh;
  return std::nullopt;
}

}  // namespace kq::unpack
