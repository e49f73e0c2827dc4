#include "mailproc/placement.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/crc32.h"
#include "common/format.h"
#include "common/lines.h"

namespace kq::mail {
namespace {

constexpr int kNames = 64;           // placement notes tried before giving up
constexpr int kStageNames = 0x10000;  // staging directories tried
constexpr const char* kStagePrefix = ".KQUNPK";

struct Entry {
  int64_t size = 0;
  uint32_t crc = 0;
  std::string slot;   // its name in the staging directory
  std::string final;  // its name in the inbound directory
};

// Which bundle it was, by its size and CRC: a bundle of the same name
// received after it was deleted is another one.
struct BundleId {
  int64_t size = 0;
  uint32_t crc = 0;
  bool operator==(const BundleId&) const = default;
};

struct Note {
  std::string bundle, stage;
  std::optional<BundleId> id;  // none in a note that does not say
  bool listed = false;  // the files to place are known
  std::vector<Entry> entries;
};

// A note grows by groups of lines, each ended by "E" and the CRC of the
// group, so that a run killed while writing one leaves the groups before it
// whole: "B" and "S" name the bundle and the staging directory, "I" gives
// the bundle's size and CRC; "N" and its
// "F" lines list the files to place (a later list replaces an earlier one).
std::string group(const std::string& lines) { return lines + format("E %08x\n", crc32(lines)); }

std::string startGroup(const std::string& bundle, const std::string& stage,
                       const std::optional<BundleId>& id) {
  std::string lines = "B " + bundle + "\nS " + stage + "\n";
  if (id) lines += format("I %lld %08x\n", static_cast<long long>(id->size), id->crc);
  return group(lines);
}

std::string listGroup(const std::vector<Entry>& entries) {
  std::string lines = format("N %zu\n", entries.size());
  for (const Entry& e : entries)
    lines += format("F %lld %08x\t%s\t%s\n", static_cast<long long>(e.size), e.crc, e.slot.c_str(),
                    e.final.c_str());
  return group(lines);
}

// One name of a directory, never a path, and nothing that would break a
// note's line.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < ' ' || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  return true;
}

bool takeEntry(const std::string& line, Entry& e) {
  long long size = 0;
  unsigned crc = 0;
  const std::size_t tab1 = line.find('\t');
  const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
  if (std::sscanf(line.c_str(), "F %lld %x", &size, &crc) != 2 || tab2 == std::string::npos) return false;
  e.size = size;
  e.crc = crc;
  e.slot = line.substr(tab1 + 1, tab2 - tab1 - 1);
  e.final = line.substr(tab2 + 1);
  return plainName(e.slot) && plainName(e.final);
}

enum class NoteRead { Note, Empty, Foreign };

// The whole groups of a note. Empty: not one group was written whole (the
// run died as it began). Foreign: a whole group holds a line no run writes.
NoteRead parseNote(const std::string& text, Note& n) {
  std::size_t at = 0, groupStart = 0;
  bool started = false;
  std::vector<Entry> entries;
  bool listing = false;
  while (at < text.size()) {
    const std::size_t eol = text.find('\n', at);
    if (eol == std::string::npos) break;  // a line cut short
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.rfind("E ", 0) == 0) {
      unsigned sum = 0;
      if (std::sscanf(line.c_str(), "E %x", &sum) != 1 ||
          sum != crc32(std::string_view(text).substr(groupStart, at - line.size() - 1 - groupStart)))
        break;  // a group cut short: what came before stands
      if (listing) {
        n.entries = entries;
        n.listed = true;
      }
      started = true;
      listing = false;
      entries.clear();
      groupStart = at;
      continue;
    }
    Entry e;
    if (line.rfind("B ", 0) == 0) n.bundle = line.substr(2);
    else if (line.rfind("S ", 0) == 0) n.stage = line.substr(2);
    else if (line.rfind("I ", 0) == 0) {
      long long size = 0;
      unsigned crc = 0;
      if (std::sscanf(line.c_str(), "I %lld %x", &size, &crc) != 2) return NoteRead::Foreign;
      n.id = BundleId{size, crc};
    }
    else if (line.rfind("N ", 0) == 0) listing = true;
    else if (listing && takeEntry(line, e)) entries.push_back(std::move(e));
    else return NoteRead::Foreign;
  }
  if (!started) return NoteRead::Empty;
  return n.bundle.empty() || n.stage.empty() ? NoteRead::Foreign : NoteRead::Note;
}

std::string noteName(const std::string& prefix, int i) {
  return format("%sUNPK%04X.JNL", prefix.c_str(), i);
}

std::string notePattern(const std::string& prefix) { return prefix + "UNPK????.JNL"; }

std::string baseOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string extensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The size and CRC of a file, read through.
std::optional<std::pair<int64_t, uint32_t>> sizeAndCrc(Host& host, const std::string& path,
                                                       FileError& error) {
  OpenResult r = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!r) {
    error = r.error;
    return std::nullopt;
  }
  std::vector<char> chunk(65536);
  int64_t size = 0;
  uint32_t crc = 0;
  for (;;) {
    const int64_t n = r.file->read(chunk.data(), chunk.size());
    if (n < 0) {
      error = r.file->error();
      return std::nullopt;
    }
    if (n == 0) break;
    crc = crc32(std::string_view(chunk.data(), static_cast<std::size_t>(n)), crc);
    size += n;
  }
  return std::make_pair(size, crc);
}

std::optional<BundleId> bundleId(Host& host, const std::string& bundle) {
  FileError ignored;
  const auto sum = sizeAndCrc(host, bundle, ignored);
  if (!sum) return std::nullopt;
  return BundleId{sum->first, sum->second};
}

// The regular files an archiver left in a staging directory.
std::vector<std::string> stagedFiles(Host& host, const std::string& stage) {
  std::vector<std::string> names;
  for (const DirEntry& e : host.fs.find(stage + "\\*", attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive))
    if (!e.link && !(e.attributes & attr::kDirectory) && plainName(e.name)) names.push_back(e.name);
  return names;
}

// Removes a staging directory and everything in it, also what a killed
// unpacker left in a directory of its own there (never through a link).
void removeStage(Host& host, const std::string& stage, int depth = 0) {
  for (const DirEntry& e : host.fs.find(stage + "\\*", attr::kAll)) {
    const std::string& path = e.path;
    if ((e.attributes & attr::kDirectory) && !e.link) {
      if (depth < 8) removeStage(host, path, depth + 1);
    } else {
      host.fs.remove(path);
    }
  }
  host.fs.removeDir(stage);
}

// Names the inbound directory holds, upper-cased, and a free one for a name
// that is taken: eight hexadecimal digits and the same extension.
class FreeNames {
 public:
  FreeNames(Host& host, const std::string& inbound) : host_(host), inbound_(inbound) {
    for (const DirEntry& e : host.fs.find(inbound + "*", attr::kAll)) taken_.insert(toUpper(e.name));
  }
  std::string take(const std::string& wanted) {
    std::string name = wanted;
    while (taken_.count(toUpper(name)) || host_.fs.stat(inbound_ + name))
      name = format("%08X", next_++) + extensionOf(wanted);
    taken_.insert(toUpper(name));
    return name;
  }

 private:
  Host& host_;
  const std::string& inbound_;
  std::set<std::string> taken_;
  uint32_t next_ = 0x4B510000;  // "KQ" and a count: apart from the mailers' names
};

// Whether `path` lies in the inbound directory itself, whatever its spelling.
bool inInbound(Host& host, const std::string& inbound, const std::string& path) {
  const auto dir = host.fs.hostPath(directoryOf(path));
  const auto in = host.fs.hostPath(inbound);
  auto trimmed = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return dir && in && trimmed(*dir) == trimmed(*in) && plainName(baseOf(path));
}

// A note's text; nullopt when it cannot be read.
std::optional<std::string> readText(File& file) {
  std::string text;
  char chunk[4096];
  int64_t n;
  while ((n = file.read(chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  if (n < 0) return std::nullopt;
  return text;
}

// A note read without taking it, whether a run at work holds it or a run
// that died left it; nullopt when it is not a note.
std::optional<Note> lookAtNote(Host& host, const std::string& path) {
  OpenResult look = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  std::optional<std::string> text = look ? readText(*look.file) : std::nullopt;
  Note n;
  if (!text || parseNote(*text, n) != NoteRead::Note) return std::nullopt;
  return n;
}

// The note of a run at work; nullopt when it is not held (or not a note).
std::optional<Note> heldNote(Host& host, const std::string& path) {
  if (!host.fs.heldByAnother(path)) return std::nullopt;
  return lookAtNote(host, path);
}

// Adds a group at the note's end and puts it on disk.
bool addGroup(File& f, const std::string& text) {
  const int64_t end = f.length();
  return end >= 0 && f.seek(end) && f.write(text) && f.sync();
}

}  // namespace

namespace {

// Acts on a note that no run holds.
void actOn(MailContext& ctx, const std::string& inbound, const std::string& path, File& file) {
  Host& host = ctx.host;
  const std::optional<std::string> text = readText(file);
  Note parsed;
  const NoteRead read = text ? parseNote(*text, parsed) : NoteRead::Foreign;
  if (read == NoteRead::Empty) {
    // Its run died before it named anything: nothing was unpacked by it.
    host.fs.remove(path);
    return;
  }
  const Note* note = read == NoteRead::Note ? &parsed : nullptr;
  if (!note || !inInbound(host, inbound, note->bundle) || !inInbound(host, inbound, note->stage) ||
      baseOf(note->stage).rfind(kStagePrefix, 0) != 0) {
    host.console.error(format("kqmail: %s is not a placement note of this inbound directory; left "
                              "as it is, nothing changed",
                              path.c_str()));
    return;
  }
  const std::optional<BundleId> now = note->id ? bundleId(host, note->bundle) : std::nullopt;
  if (host.fs.stat(note->bundle) && (!note->id || !now || *now == *note->id)) {
    // The bundle is still there: what was placed of it goes, and it is
    // unpacked again. (One of the same name that came after it was
    // deleted is another bundle, for the unpack that follows.)
    for (const Entry& e : note->entries) {
      const std::string placed = inbound + e.final;
      FileError why;
      auto sum = sizeAndCrc(host, placed, why);
      if (sum && sum->first == e.size && sum->second == e.crc) host.fs.remove(placed);
    }
  } else {
    // The bundle was deleted, so its files had all been placed; any the
    // note names that are not is put in place now.
    FreeNames free(host, inbound);
    if (note->listed) {
      for (const Entry& e : note->entries)
        if (host.fs.stat(note->stage + "\\" + e.slot))
          host.fs.rename(note->stage + "\\" + e.slot, inbound + free.take(e.final));
    } else {
      for (const std::string& name : stagedFiles(host, note->stage))
        host.fs.rename(note->stage + "\\" + name, inbound + free.take(name));
    }
  }
  removeStage(host, note->stage);
  syncDirOf(host.fs, inbound);
  host.fs.remove(path);
}

// Every note of the board, each with its content when it can be read.
template <class Each>
void forEachNote(MailContext& ctx, Each&& each) {
  for (const DirEntry& e : ctx.host.fs.find(notePattern(ctx.config.sectionPrefix), attr::kReadOnly | attr::kHidden))
    if (!e.link) each(e.path);
}

// A run that died while it placed this bundle left a note that the start of
// this run could not settle (that run was still at work then): what it
// placed is taken back before the bundle is unpacked again, or the bundle's
// packets would come twice, and the dead run's staged ones a third time
// once the bundle is gone.
void takeBackPlacementsOf(MailContext& ctx, const std::string& inbound, const std::string& bundle) {
  Host& host = ctx.host;
  const std::optional<std::string> wanted = host.fs.hostPath(bundle);
  if (!wanted) return;
  forEachNote(ctx, [&](const std::string& path) {
    const std::optional<Note> note = lookAtNote(host, path);
    if (!note || host.fs.hostPath(note->bundle) != wanted) return;
    OpenResult r = host.fs.open(path, {Access::Read, Share::DenyReadWrite, Disposition::OpenExisting});
    if (r) actOn(ctx, inbound, path, *r.file);
  });
}

}  // namespace

Placement::Placement(MailContext& ctx, std::string inbound, std::string bundle, std::unique_ptr<File> held)
    : ctx_(ctx), inbound_(std::move(inbound)), bundle_(std::move(bundle)), held_(std::move(held)) {}

Placement::~Placement() = default;

std::unique_ptr<Placement> Placement::begin(MailContext& ctx, const std::string& inbound,
                                            const std::string& bundle) {
  Host& host = ctx.host;
  OpenResult held = host.fs.open(bundle, {Access::Read, Share::DenyReadWrite, Disposition::OpenExisting});
  if (!held && held.error == FileError::AccessDenied) {
    host.console.error(format("kqmail: %s is being unpacked by another run; passed over", bundle.c_str()));
    return nullptr;
  }
  if (held) takeBackPlacementsOf(ctx, inbound, bundle);
  std::unique_ptr<Placement> p(new Placement(ctx, inbound, bundle, std::move(held.file)));
  p->unpackInto_ = inbound;
  // The note first, naming the staging directory before it exists: a
  // staging directory that no note names is a leftover and goes.
  FileError error;
  for (int i = 0; i < kNames && !p->note_; ++i) {
    p->notePath_ = noteName(ctx.config.sectionPrefix, i);
    OpenResult r = host.fs.open(p->notePath_, {Access::ReadWrite, Share::DenyReadWrite, Disposition::CreateNew});
    p->note_ = std::move(r.file);
    error = r.error;
    if (!p->note_ && r.error != FileError::Exists && r.error != FileError::AccessDenied) break;
  }
  std::string stage;
  for (int i = 0; p->note_ && i < kStageNames && stage.empty(); ++i) {
    const std::string name = inbound + format("%s%04X", kStagePrefix, i);
    if (host.fs.stat(name)) continue;
    if (!addGroup(*p->note_, startGroup(bundle, name, bundleId(host, bundle))) ||
        syncDirOf(host.fs, p->notePath_) != FileError::None) {
      error = p->note_->error();
      break;
    }
    const FileError made = host.fs.makeDir(name);
    if (made == FileError::None) stage = name;
    else if (made != FileError::Exists) {
      error = made;
      break;
    }
  }
  if (stage.empty()) {
    // Unpacked as it always was, straight into the inbound directory.
    host.console.error(format("kqmail: no staging directory for %s (%s); its packets are placed "
                              "as the archiver leaves them",
                              bundle.c_str(), describe(error)));
    if (p->note_) {
      host.fs.remove(p->notePath_);
      p->note_.reset();
    }
    return p;
  }
  p->stage_ = stage;
  p->unpackInto_ = stage;
  return p;
}

void Placement::abandon() {
  Host& host = ctx_.host;
  if (!stage_.empty()) removeStage(host, stage_);
  if (note_) {
    host.fs.remove(notePath_);
    note_.reset();
  }
}

bool Placement::finish(bool deleteBundle) {
  Host& host = ctx_.host;
  auto done = [&] {
    if (deleteBundle) {
      host.fs.remove(bundle_);
      syncDirOf(host.fs, bundle_);
    }
    if (note_) {
      host.fs.remove(notePath_);
      note_.reset();
    }
    if (!stage_.empty()) removeStage(host, stage_);
    return true;
  };
  if (stage_.empty()) return done();
  std::vector<Entry> entries;
  FreeNames free(host, inbound_);
  for (const std::string& name : stagedFiles(host, stage_)) {
    const std::string staged = stage_ + "\\" + name;
    // Put on disk before the name that makes it a packet of the inbound
    // directory: the archiver leaves that to the system.
    FileError why;
    OpenResult r = host.fs.open(staged, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
    if (!r || !r.file->sync()) why = r ? r.file->error() : r.error;
    std::optional<std::pair<int64_t, uint32_t>> sum;
    if (why == FileError::None) sum = sizeAndCrc(host, staged, why);
    if (!sum) {
      host.console.error(format("kqmail: cannot put %s on disk (%s); %s stays and is unpacked "
                                "again next time",
                                staged.c_str(), describe(why), bundle_.c_str()));
      return false;
    }
    entries.push_back({sum->first, sum->second, name, free.take(name)});
  }
  if (!addGroup(*note_, listGroup(entries))) {
    host.console.error(format("kqmail: cannot write %s (%s); %s stays and is unpacked again next time",
                              notePath_.c_str(), describe(note_->error()), bundle_.c_str()));
    return false;
  }
  for (Entry& e : entries) {
    FileError moved = host.fs.rename(stage_ + "\\" + e.slot, inbound_ + e.final);
    if (moved == FileError::Exists) {
      // Another program gave the name away meanwhile.
      e.final = free.take(e.final);
      if (!addGroup(*note_, listGroup(entries))) return false;
      moved = host.fs.rename(stage_ + "\\" + e.slot, inbound_ + e.final);
    }
    if (moved != FileError::None) {
      host.console.error(format("kqmail: cannot place %s (%s); %s stays and is unpacked again "
                                "next time",
                                e.final.c_str(), describe(moved), bundle_.c_str()));
      return false;
    }
  }
  // Every file in place on disk before the bundle goes.
  if (FileError e = syncDirOf(host.fs, inbound_); e != FileError::None) {
    host.console.error(format("kqmail: cannot sync %s (%s); %s stays", inbound_.c_str(), describe(e),
                              bundle_.c_str()));
    return false;
  }
  return done();
}


void recoverPlacements(MailContext& ctx, const std::string& inbound) {
  Host& host = ctx.host;
  // The staging directories are listed before the notes are read: a run
  // names its staging directory in its note before it makes it, so one
  // found here whose run is at work is named by a note read after.
  const std::vector<DirEntry> stages = host.fs.find(inbound + kStagePrefix + "????", attr::kAll);
  std::set<std::string> live;  // staging directories of runs at work
  forEachNote(ctx, [&](const std::string& path) {
    OpenResult r = host.fs.open(path, {Access::Read, Share::DenyReadWrite, Disposition::OpenExisting});
    if (r) {
      actOn(ctx, inbound, path, *r.file);
      return;
    }
    if (r.error != FileError::AccessDenied) return;
    if (auto note = heldNote(host, path)) live.insert(toUpper(baseOf(note->stage)));
  });
  // A staging directory no note names was left before its note was
  // written: nothing in it was placed or relied on.
  for (const DirEntry& e : stages)
    if ((e.attributes & attr::kDirectory) && !e.link && !live.count(toUpper(e.name)))
      removeStage(host, e.path);
}

std::set<std::string> namesBeingPlaced(MailContext& ctx, const std::string& inbound) {
  std::set<std::string> names;
  // A note of this inbound directory that no run holds any more was left by
  // a run that died after this one started: what it placed is taken back
  // or finished by the next start.
  forEachNote(ctx, [&](const std::string& path) {
    std::optional<Note> note = heldNote(ctx.host, path);
    if (!note) {
      note = lookAtNote(ctx.host, path);
      if (note && !(inInbound(ctx.host, inbound, note->bundle) && inInbound(ctx.host, inbound, note->stage)))
        note.reset();
    }
    if (note)
      for (const Entry& e : note->entries) names.insert(toUpper(e.final));
  });
  return names;
}

}  // namespace kq::mail
