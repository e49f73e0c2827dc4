/*
 * Stores and reads back the state of one conversion as five fields, each ended by a zero byte: old
 * name, new name, time, date and mode. The converter writes the note before it packs and removes
 * it after the last step. The reader takes the five fields or nothing, so a damaged note is never
 * acted on.
 */
#include "archconv/resume.h"

#include <vector>

#include "common/lines.h"

namespace kq::archconv {
namespace {

// Fields end in a zero byte: host file names may hold anything else.
std::vector<std::string> fields(const std::string& bytes) {
  // Bytes after the last zero are dropped: a note cut short inside its mode yields four fields and
  // is refused.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(bytes.substr(start, end - start));
  return out;
}

bool isNumber(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool writeNote(Host& host, const PendingArchive& p) {
  std::string bytes;
  for (const std::string& f :
       {p.oldName, p.newName, std::to_string(p.stamp.time), std::to_string(p.stamp.date),
        std::string(p.update ? "UPDATE" : "NONE")}) {
    bytes += f;
    bytes += '\0';
  }
  OpenResult opened =
      host.fs.open(kResumeNote, OpenMode{Access::Write, Share::DenyNone, Disposition::CreateTruncate});
  // The sync comes before success is reported, because packing starts on the strength of this
  // note.
  return opened && opened.file->write(bytes) && opened.file->sync() && opened.file->close();
}

NoteRead readNote(Host& host) {
  NoteRead note;
  OpenResult opened = host.fs.open(kResumeNote, OpenMode{Access::Read});
  if (!opened) return note;
  // Set before the contents are checked, so a damaged note comes back present without pending, and
  // resumeEarlierRun removes it.
  note.present = true;
  std::string bytes;
  char buf[512];
  for (int64_t n; bytes.size() < 64 * 1024 && (n = opened.file->read(buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<std::size_t>(n));
  std::vector<std::string> f = fields(bytes);
  if (f.size() != 5 || f[0].empty() || f[1].empty() || !isNumber(f[2]) || !isNumber(f[3]) ||
      (f[4] != "UPDATE" && f[4] != "NONE"))
    return note;
  PendingArchive p;
  p.oldName = f[0];
  p.newName = f[1];
  p.stamp.time = static_cast<uint16_t>(readNumber(f[2]));
  p.stamp.date = static_cast<uint16_t>(readNumber(f[3]));
  p.update = f[4] == "UPDATE";
  note.pending = std::move(p);
  return note;
}

void removeNote(Host& host) { host.fs.remove(kResumeNote); }

}  // namespace kq::archconv
