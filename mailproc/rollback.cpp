#include "mailproc/rollback.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "common/format.h"
#include "common/lines.h"

namespace kq::mail {
namespace {

// Names tried for a new journal before the toss goes on without one.
constexpr int kJournalNames = 64;
constexpr std::size_t kLineLimit = 1024;

// The packet's path on one line: control bytes and '%' as %XX.
std::string encodePath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < ' ' || c == '%' || c == 0x7F) out += format("%%%02X", c);
    else out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> decodePath(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 3 > text.size()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

bool sameHeader(const SectionHeader& a, const SectionHeader& b) {
  return a.highest == b.highest && a.count == b.count;
}

// What a journal says about one section.
struct RecordedSection {
  std::string name;
  SectionHeader original;
  int64_t length = 0;
  std::vector<SectionHeader> written;
  bool foreign = false;
};

struct Journal {
  std::string packet;  // empty: nothing was recorded yet
  std::vector<RecordedSection> sections;
};

// Reads `count` decimal numbers, each followed by one blank, from the front
// of `text`; what follows them is left in `text`.
bool takeNumbers(std::string_view& text, int64_t* numbers, int count) {
  for (int i = 0; i < count; ++i) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), numbers[i]);
    if (ec != std::errc() || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  }
  return true;
}

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

class JournalReader {
 public:
  explicit JournalReader(const Settings& config) {
    for (int k = 1; k <= kSectionCount; ++k)
      sectionFiles_.emplace(toUpper(sectionFileName(config.sectionPrefix, k)), k);
  }

  // The journal, or nullopt with the number of the first line that is not
  // one of ours in `badLine`. A last line without its line end was cut
  // short by the end of the toss and counts as not written.
  std::optional<Journal> read(File& file, int& badLine) const {
    Journal j;
    std::string line;
    badLine = 0;
    while (readLine(file, kLineLimit, line)) {
      if (line.empty() || line.back() != '\n') break;
      line.pop_back();
      ++badLine;
      if (!take(j, line)) return std::nullopt;
    }
    return j;
  }

 private:
  bool take(Journal& j, std::string_view line) const {
    if (line.size() < 2 || line[1] != ' ') return false;
    const char kind = line[0];
    line.remove_prefix(2);
    if (j.packet.empty()) {
      if (kind != 'P') return false;
      std::optional<std::string> packet = decodePath(line);
      if (!packet || packet->empty()) return false;
      j.packet = *packet;
      return true;
    }
    int64_t n[3] = {};
    const int numbers = kind == 'S' ? 3 : kind == 'W' ? 2 : kind == 'X' ? 0 : -1;
    if (numbers < 0 || !takeNumbers(line, n, numbers) || !isSection(line)) return false;
    if (numbers >= 2 && !(fitsInt32(n[0]) && fitsInt32(n[1]))) return false;
    const SectionHeader h{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1])};
    RecordedSection* s = find(j, line);
    if (kind == 'S') {
      if (s || n[2] < 0) return false;
      j.sections.push_back({std::string(line), h, n[2], {}, false});
      return true;
    }
    if (!s) return false;  // every visit begins with its S line
    if (kind == 'W') s->written.push_back(h);
    else s->foreign = true;
    return true;
  }

  bool isSection(std::string_view name) const { return sectionFiles_.count(toUpper(name)) != 0; }

  static RecordedSection* find(Journal& j, std::string_view name) {
    for (auto& s : j.sections)
      if (s.name == name) return &s;
    return nullptr;
  }

  std::map<std::string, int> sectionFiles_;
};

// Puts one section back as it was before the interrupted toss, unless
// another program has appended since.
void rollBackSection(MailContext& ctx, const RecordedSection& s, const std::string& packet) {
  Host& host = ctx.host;
  OpenResult r = openExclusive(host, ctx.mt, s.name, SectionOpen::Existing);
  if (!r) {
    if (r.error != FileError::NotFound)
      host.console.error(format("kqmail: cannot open %s to undo the interrupted toss of %s (%s)",
                                s.name.c_str(), packet.c_str(), describe(r.error)));
    return;
  }
  File& f = *r.file;
  const std::optional<SectionHeader> read = readSectionHeader(f);
  if (!read) {
    host.console.error(format("kqmail: cannot read %s to undo the interrupted toss of %s (%s)",
                              s.name.c_str(), packet.c_str(), describe(f.error())));
    return;
  }
  const SectionHeader now = *read;
  bool ours = sameHeader(now, s.original);
  for (const auto& w : s.written) ours = ours || sameHeader(now, w);
  if (s.foreign || !ours || f.length() < s.length) {
    host.console.error(format("kqmail: %s was changed by another program after the interrupted "
                              "toss of %s; left as it is",
                              s.name.c_str(), packet.c_str()));
    return;
  }
  if (!f.truncate(s.length) || !f.seek(0) || !writeSectionHeader(f, s.original) || !f.close())
    host.console.error(format("kqmail: cannot undo the interrupted toss in %s (%s)",
                              s.name.c_str(), describe(f.error())));
}

}  // namespace

std::string journalPattern(std::string_view sectionPrefix) {
  return std::string(sectionPrefix) + "TOSS????.JNL";
}

TossJournal::TossJournal(MailContext& ctx, std::string packetPath)
    : ctx_(ctx), packet_(std::move(packetPath)) {}

TossJournal::~TossJournal() = default;

void TossJournal::recordSection(const std::string& section, int64_t length, const SectionHeader& h) {
  add(format("S %d %d %lld %s\n", h.highest, h.count, static_cast<long long>(length), section.c_str()));
}

// Once per visit of a section: put together without the printf machinery.
void TossJournal::noteWriteBack(const std::string& section, const SectionHeader& h) {
  add("W " + std::to_string(h.highest) + ' ' + std::to_string(h.count) + ' ' + section + '\n');
}

void TossJournal::noteForeign(const std::string& section) { add("X " + section + "\n"); }

void TossJournal::finish() {
  if (!file_) return;
  // Removed while still held, so that no other start takes it for the
  // journal of an interrupted toss.
  ctx_.host.fs.remove(path_);
  file_.reset();
}

void TossJournal::add(const std::string& line) {
  Host& host = ctx_.host;
  if (!file_ && !failed_) {
    // The first name nobody uses: a journal left by an interrupted toss,
    // or one that another toss holds, keeps its name.
    FileError error = FileError::None;
    for (int i = 0; i < kJournalNames && !file_; ++i) {
      const std::string name = format("%sTOSS%04X.JNL", ctx_.config.sectionPrefix.c_str(), i);
      OpenResult r = host.fs.open(name, {Access::Write, Share::DenyReadWrite, Disposition::CreateNew});
      error = r.error;
      file_ = std::move(r.file);
      if (file_) path_ = name;
      else if (error != FileError::Exists && error != FileError::AccessDenied) break;
    }
    if (!file_) {
      failed_ = true;
      host.console.error(format("kqmail: cannot create a toss journal beside the sections (%s); "
                                "this toss of %s cannot be undone",
                                describe(error), packet_.c_str()));
      return;
    }
    if (!file_->write("P " + encodePath(packet_) + "\n")) failed_ = true;
  }
  if (file_ && (failed_ || !(file_->write(line) && file_->flush()))) {
    host.console.error(format("kqmail: cannot write %s", path_.c_str()));
    file_.reset();
    failed_ = true;
  }
}

void recoverInterruptedTosses(MailContext& ctx) {
  Host& host = ctx.host;
  const std::string& prefix = ctx.config.sectionPrefix;
  const JournalReader reader(ctx.config);
  for (const DirEntry& e : host.fs.find(journalPattern(prefix), attr::kReadOnly | attr::kHidden)) {
    const std::string& path = e.path;
    // A journal that a toss holds is at work; one whose open fails for
    // another reason stays for the sysop.
    OpenResult r = host.fs.open(path, {Access::Read, Share::DenyReadWrite, Disposition::OpenExisting});
    if (!r) {
      if (r.error != FileError::AccessDenied && r.error != FileError::NotFound)
        host.console.error(format("kqmail: cannot open the toss journal %s (%s); left as it is",
                                  path.c_str(), describe(r.error)));
      continue;
    }
    int badLine = 0;
    const std::optional<Journal> journal = e.link ? std::nullopt : reader.read(*r.file, badLine);
    if (!journal) {
      host.console.error(format("kqmail: %s is not a toss journal of this board (line %d); left "
                                "as it is, nothing undone",
                                path.c_str(), badLine));
      continue;
    }
    if (!journal->packet.empty() && host.fs.stat(journal->packet))
      for (const RecordedSection& s : journal->sections) rollBackSection(ctx, s, journal->packet);
    host.fs.remove(path);
  }
}

}  // namespace kq::mail
