#include "common/toss_journal.h"

#include <charconv>
#include <map>

#include "common/format.h"
#include "common/config.h"
#include "common/lines.h"

namespace kq {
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
  explicit JournalReader(std::string_view prefix) {
    for (int k = 1; k <= kSectionCount; ++k)
      sectionFiles_.emplace(toUpper(sectionFileName(prefix, k)), k);
  }

  std::optional<TossJournalContent> read(File& file, int& badLine) const {
    TossJournalContent j;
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
  bool take(TossJournalContent& j, std::string_view line) const {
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
    const bool known = find(j, line);
    if (kind == 'S') {
      if (known || n[2] < 0) return false;
      j.sections.push_back({std::string(line), {static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1])}, n[2]});
      return true;
    }
    // An older toss's write-back and foreign-append notes: every visit
    // begins with its S line.
    return known;
  }

  bool isSection(std::string_view name) const { return sectionFiles_.count(toUpper(name)) != 0; }

  static bool find(const TossJournalContent& j, std::string_view name) {
    for (const auto& s : j.sections)
      if (s.name == name) return true;
    return false;
  }

  std::map<std::string, int> sectionFiles_;
};

}  // namespace

std::string tossJournalPattern(std::string_view sectionPrefix) {
  return std::string(sectionPrefix) + "TOSS????.JNL";
}

std::optional<TossJournalContent> readTossJournal(File& file, std::string_view sectionPrefix,
                                                  int& badLine) {
  return JournalReader(sectionPrefix).read(file, badLine);
}

TossJournal::TossJournal(Host& host, std::string sectionPrefix, std::string packetPath)
    : host_(host), prefix_(std::move(sectionPrefix)) {
  content_.packet = std::move(packetPath);
}

TossJournal::TossJournal(Host& host, std::string sectionPrefix, std::string path,
                         std::unique_ptr<File> held, TossJournalContent content)
    : host_(host), prefix_(std::move(sectionPrefix)), path_(std::move(path)), file_(std::move(held)),
      content_(std::move(content)), nameSynced_(true) {}

TossJournal::~TossJournal() = default;

bool TossJournal::names(const std::string& section) const {
  for (const auto& s : content_.sections)
    if (s.name == section) return true;
  return false;
}

bool TossJournal::recordSection(const std::string& section, int64_t length, const SectionHeader& h) {
  if (!add(format("S %d %d %lld %s\n", h.highest, h.count, static_cast<long long>(length),
                  section.c_str())))
    return false;
  content_.sections.push_back({section, h, length});
  return true;
}

void TossJournal::finish() {
  if (!file_) return;
  // Removed while still held, so that no other start takes it for the
  // journal of an interrupted toss.
  host_.fs.remove(path_);
  file_.reset();
}

bool TossJournal::add(const std::string& line) {
  std::string text = line;
  if (!file_) {
    // The first name nobody uses: a journal left by an interrupted toss,
    // or one that another toss holds, keeps its name.
    FileError error = FileError::None;
    for (int i = 0; i < kJournalNames && !file_; ++i) {
      const std::string name = format("%sTOSS%04X.JNL", prefix_.c_str(), i);
      OpenResult r = host_.fs.open(name, {Access::Write, Share::DenyReadWrite, Disposition::CreateNew});
      error = r.error;
      file_ = std::move(r.file);
      if (file_) path_ = name;
      else if (error != FileError::Exists && error != FileError::AccessDenied) break;
    }
    if (!file_) {
      error_ = error;
      return false;
    }
    text = "P " + encodePath(content_.packet) + "\n" + text;
  }
  if (!file_->write(text)) {
    error_ = file_->error();
    return false;
  }
  unsynced_ = true;
  return true;
}

bool TossJournal::putOnDisk() {
  if (!unsynced_) return true;
  if (!file_->sync()) {
    error_ = file_->error();
    return false;
  }
  if (!nameSynced_) {
    if (FileError e = syncDirOf(host_.fs, path_); e != FileError::None) {
      error_ = e;
      return false;
    }
    nameSynced_ = true;
  }
  unsynced_ = false;
  return true;
}

namespace {

// Every journal of the board that reads as one, with its path; read without
// a lock: a toss finding it locked would take it for another's.
template <class Each>
void forEachJournal(Host& host, std::string_view sectionPrefix, Each&& each) {
  const JournalReader reader(sectionPrefix);
  for (const DirEntry& e :
       host.fs.find(tossJournalPattern(sectionPrefix), attr::kReadOnly | attr::kHidden)) {
    if (e.link) continue;
    const std::string& path = e.path;
    OpenResult r = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
    if (!r) continue;
    int badLine = 0;
    const std::optional<TossJournalContent> j = reader.read(*r.file, badLine);
    if (j) each(path, *j);
  }
}

}  // namespace

std::vector<JournalNaming> tossJournalsNaming(Host& host, std::string_view sectionPrefix,
                                              std::string_view section) {
  std::vector<JournalNaming> out;
  forEachJournal(host, sectionPrefix, [&](const std::string& path, const TossJournalContent& j) {
    for (const auto& s : j.sections)
      if (toUpper(s.name) == toUpper(section)) {
        out.push_back({path, host.fs.heldByAnother(path)});
        break;
      }
  });
  return out;
}

std::string tossJournalOf(Host& host, std::string_view sectionPrefix, std::string_view packet,
                          std::string_view except) {
  const std::optional<std::string> wanted = host.fs.hostPath(packet);
  std::string found;
  forEachJournal(host, sectionPrefix, [&](const std::string& path, const TossJournalContent& j) {
    if (path == except || j.packet.empty() || !found.empty()) return;
    if (wanted && host.fs.hostPath(j.packet) == wanted) found = path;
  });
  return found;
}

}  // namespace kq
