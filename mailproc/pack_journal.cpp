/*
 * Keeps an on-disk journal of packing steps so that the next run can finish what a stopped run
 * left midway. note() writes each note as text lines closed by a checksum and syncs it;
 * parseNotes() reads them back, and Recovery completes bundles, cuts half-written packets back to
 * whole content and sets sent bits. PackJournal holds the open file and length_, the offset where
 * the next note goes. recover() has to come before the first new note, since parsing stops at a
 * damaged note and would not reach one appended behind it.
 */
#include "mailproc/pack_journal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>

#include "common/crc32.h"
#include "common/format.h"
#include "common/section.h"
#include "mailproc/outbound.h"

namespace kq::mail {

namespace {

constexpr const char* kJournalName = "KQPACK.JNL";
// Used both when batch() writes an entry time and when matches() compares one, so the two sides
// must keep the same length.
constexpr std::size_t kEntryTimeChars = 24;
// Closes a packet file. The range of a 'B' note stops before this word, while that of a 'U' note
// includes it.
const char kZeroWord[2] = {0, 0};

struct Note {
  char kind = 0;  // 'B', 'D' or 'U'
  // Byte range [start, end) in the file at path; set for 'B' and 'U' only, as is crc, which covers
  // exactly these bytes.
  int64_t start = 0, end = 0;
  uint32_t crc = 0;
  std::string path;  // the working packet, the bundle or the outbound packet
  // The destination and the send code come from 'D' notes only; listBundle() needs both to find
  // the flow file.
  NodeAddress dest;
  std::string sendCode;
  // Filled for 'B' notes only: the messages whose sent bits belong to this batch.
  std::vector<MarkRef> marks;
  // Filled for 'D' and 'U' notes only: the working packets whose content went into path.
  std::vector<std::string> packets;
};

// Only text ended by a newline counts as a line, so "a\nb" gives just "a".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short ends the journal
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The part of a line after its n-th tab.
bool afterTab(const std::string& line, int n, std::string& out) {
  // For "D 5 7 1\tC\tpath", n = 1 gives "C" and n = 2 gives "path". With fewer than n tabs the
  // result is false and out is left alone.
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find('\t', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  const std::size_t end = line.find('\t', at);
  out = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return true;
}

// The notes of a journal, up to the first one cut short or damaged.
std::vector<Note> parseNotes(const std::string& text) {
  std::vector<Note> notes;
  const std::vector<std::string> lines = splitLines(text);
  std::size_t i = 0;
  while (i < lines.size()) {
    // Remembers the head line, because the checksum covers the note from there up to its "E" line.
    const std::size_t first = i;
    Note n;
    const std::string& head = lines[i++];
    if (head.empty()) break;
    n.kind = head[0];
    long long a = 0, b = 0, c = 0;
    unsigned crc = 0;
    std::size_t count = 0;
    if (n.kind == 'B' || n.kind == 'U') {
      if (std::sscanf(head.c_str() + 1, " %lld %lld %x %zu", &a, &b, &crc, &count) != 4 ||
          !afterTab(head, 1, n.path))
        break;
      n.start = a;
      n.end = b;
      n.crc = crc;
    } else if (n.kind == 'D') {
      if (std::sscanf(head.c_str() + 1, " %lld %lld %zu", &a, &b, &count) != 3 ||
          !afterTab(head, 1, n.sendCode) || !afterTab(head, 2, n.path))
        break;
      n.dest = {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
    } else {
      break;
    }
    // A damaged count must not lead the loop past the last line: a count of 5 with 3 lines left
    // ends the parsing here.
    if (count > lines.size() - i) break;
    bool ok = true;
    for (std::size_t k = 0; k < count && ok; ++k) {
      const std::string& line = lines[i++];
      if (n.kind == 'B') {
        MarkRef m;
        ok = std::sscanf(line.c_str(), "M %lld %lld %lld", &a, &b, &c) == 3 &&
             afterTab(line, 1, m.entryTime);
        m.section = static_cast<int>(a);
        m.offset = b;
        m.number = static_cast<int32_t>(c);
        n.marks.push_back(std::move(m));
      } else {
        std::string p;
        ok = line.rfind("P\t", 0) == 0 && afterTab(line, 1, p);
        n.packets.push_back(std::move(p));
      }
    }
    // The "E" line must still follow; a note without one was not written whole.
    if (!ok || i >= lines.size()) break;
    std::string body;
    // splitLines() took the newlines off, and note() computed the checksum with them, so they are
    // put back.
    for (std::size_t k = first; k < i; ++k) body += lines[k] + '\n';
    unsigned sum = 0;
    if (std::sscanf(lines[i++].c_str(), "E %x", &sum) != 1 || sum != crc32(body)) break;
    notes.push_back(std::move(n));
  }
  return notes;
}

// Returns fewer bytes than asked when the file ends early; failed is set only by a seek or read
// error. The caller must ensure end >= start, as the difference becomes the buffer size.
std::string readRange(File& f, int64_t start, int64_t end, bool& failed) {
  std::string bytes(static_cast<std::size_t>(end - start), '\0');
  failed = !f.seek(start);
  std::size_t got = 0;
  while (!failed && got < bytes.size()) {
    const int64_t n = f.read(bytes.data() + got, bytes.size() - got);
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Whether bytes [start, end) of the open file are the ones noted.
bool wholeThere(File& f, const Note& n) {
  // The range is checked against the file's length first, so that readRange() never gets a
  // reversed range or one beyond the end.
  const int64_t length = f.length();
  if (length < n.end || n.end < n.start) return false;
  bool failed = false;
  const std::string bytes = readRange(f, n.start, n.end, failed);
  return !failed && static_cast<int64_t>(bytes.size()) == n.end - n.start && crc32(bytes) == n.crc;
}

class Recovery {
 public:
  Recovery(MailContext& ctx, const std::string& outbound) : ctx_(ctx), outbound_(outbound) {}

  // The order matters: 'D' and 'U' notes first fill gone with packets whose content has left, and
  // the 'B' notes of those packets are then skipped. Sent bits come last, once it is known which
  // batches were kept.
  void run(const std::vector<Note>& notes) {
    std::set<std::string> gone;  // packets that went out in a bundle or an outbound packet
    for (const Note& n : notes)
      if (n.kind == 'D') finishBundle(n, gone);
    for (const Note& n : notes)
      if (n.kind == 'U') finishUnbundled(n, gone);
    std::map<std::string, std::vector<const Note*>> batches;
    // The map sorts by path; this list keeps the packets in the order the journal first names
    // them.
    std::vector<std::string> order;
    for (const Note& n : notes) {
      if (n.kind != 'B' || gone.count(n.path)) continue;
      if (!batches.count(n.path)) order.push_back(n.path);
      batches[n.path].push_back(&n);
    }
    for (const std::string& p : order) keepWholeBatches(p, batches[p]);
    markNoted();
    // The deletions made above are synced in the outbound directory before recover() empties the
    // journal that could repeat them.
    syncDirOf(ctx_.host.fs, outbound_ + "\\" + kJournalName);
  }

 private:
  void problem(const std::string& text) { ctx_.host.console.error("kqmail: " + text); }

  void finishBundle(const Note& n, std::set<std::string>& gone) {
    // The note was written after the bundle was on disk, so a missing bundle is not made again and
    // gets no flow line. Repeating this step is harmless: listBundle() adds no entry that is
    // already listed.
    if (ctx_.host.fs.stat(n.path)) listBundle(ctx_, outbound_, n.dest, n.sendCode, n.path);
    for (const std::string& p : n.packets) {
      ctx_.host.fs.remove(p);
      gone.insert(p);
    }
  }

  void finishUnbundled(const Note& n, std::set<std::string>& gone) {
    bool anyLeft = false;
    // bundlePacket() deletes a packet only after its append succeeded, so with none left the step
    // was complete. The outbound packet may have changed since and must not be compared or cut.
    for (const std::string& p : n.packets) anyLeft = anyLeft || ctx_.host.fs.stat(p).has_value();
    if (!anyLeft) return;
    OpenResult r = ctx_.host.fs.open(n.path, {Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting});
    if (r && wholeThere(*r.file, n)) {
      r.file->close();
      for (const std::string& p : n.packets) {
        ctx_.host.fs.remove(p);
        gone.insert(p);
      }
      return;
    }
    // The packets stay for the next bundle; what of them reached the
    // outbound packet goes again.
    if (r && r.file->length() > n.start) {
      // start is where the old closing zero word stood. A 500-byte outbound packet that was to
      // take 102 bytes has the range 498 to 600; found at 550 bytes, it is cut to 498 and closed
      // again, which gives the former 500.
      if (!(r.file->truncate(n.start) && r.file->seek(n.start) && r.file->write(kZeroWord, 2) &&
            r.file->sync()))
        problem(format("cannot cut %s back (%s)", n.path.c_str(), describe(r.file->error())));
    }
  }

  // The batches of one working packet, in the order they were written.
  void keepWholeBatches(const std::string& packet, const std::vector<const Note*>& notes) {
    OpenResult r = ctx_.host.fs.open(packet, {Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting});
    if (!r) {
      // A packet that no longer exists needs no message; its marks are not collected.
      if (r.error != FileError::NotFound)
        problem(format("cannot open %s to finish the interrupted pack run (%s)", packet.c_str(),
                       describe(r.error)));
      return;
    }
    File& f = *r.file;
    // The first batch starts right after the packet header, so its start serves as the header's
    // length.
    const int64_t header = notes.front()->start;
    int64_t kept = header;
    for (const Note* n : notes) {
      // Batches must join without a gap, and the first bad one ends the walk. With 100-400,
      // 400-900 and a damaged 900-1200, kept becomes 900 and only the first two batches have their
      // messages marked.
      if (n->start != kept || !wholeThere(f, *n)) break;
      kept = n->end;
      marks_.insert(marks_.end(), n->marks.begin(), n->marks.end());
    }
    if (kept == header) {
      // Nothing of it reached the disk whole: its messages are still new.
      f.close();
      ctx_.host.fs.remove(packet);
      return;
    }
    // Drops the bytes of the unfinished batch and closes the packet, so that it can go into the
    // next bundle.
    if (!(f.truncate(kept) && f.seek(kept) && f.write(kZeroWord, 2) && f.sync()))
      problem(format("cannot close %s (%s)", packet.c_str(), describe(f.error())));
    f.close();
  }

  // Sets the sent bits of the messages of the kept batches where they are
  // still clear; each section synced once.
  void markNoted() {
    // Grouping by section lets each section file be opened and synced a single time. The pointers
    // refer to marks_, which no longer changes at this point.
    std::map<int, std::vector<const MarkRef*>> bySection;
    for (const MarkRef& m : marks_) bySection[m.section].push_back(&m);
    for (const auto& [section, refs] : bySection) {
      const std::string name = sectionFileName(ctx_.config.sectionPrefix, section);
      OpenResult r = openExclusive(ctx_.host, ctx_.mt, name, SectionOpen::Existing);
      if (!r) {
        problem(format("cannot open %s to mark the messages an interrupted pack run sent (%s)",
                       name.c_str(), describe(r.error)));
        continue;
      }
      bool ok = true;
      // markOne() stands before ok so that a failure on one message does not keep the others from
      // being tried.
      for (const MarkRef* m : refs) ok = markOne(*r.file, *m) && ok;
      if (!(ok && r.file->sync()))
        problem(format("cannot mark the messages an interrupted pack run sent in %s (%s)",
                       name.c_str(), describe(r.file->error())));
      r.file->close();
    }
  }

  // The number alone is not relied on: the entry time has to agree too before a header's sent bits
  // are touched.
  static bool matches(const MessageHeader& h, const MarkRef& m) {
    return h.number() == m.number &&
           h.entryTime().substr(0, kEntryTimeChars) == m.entryTime.substr(0, kEntryTimeChars);
  }

  // Finds the message where it was packed or, the section having been
  // rewritten since, by its number and entry time.
  static bool markOne(File& f, const MarkRef& m) {
    const int64_t length = f.length();
    MessageHeader h;
    // Reads the header at the given offset into h, and refuses an offset that lies before the
    // first message or leaves no room for a whole header.
    auto headerAt = [&](int64_t at) {
      return at >= kFirstMessageOffset && at + static_cast<int64_t>(kMessageHeaderSize) <= length &&
             f.seek(at) && readMessageHeader(f, h) == HeaderRead::Whole;
    };
    int64_t at = m.offset;
    if (!(headerAt(at) && matches(h, m))) {
      // Walks from header to header, stepping over each body, until a header matches or none can
      // be read.
      for (at = kFirstMessageOffset; headerAt(at) && !matches(h, m);)
        at += static_cast<int64_t>(kMessageHeaderSize) + h.bodyLength();
      if (!headerAt(at)) return true;  // no longer in the section
    }
    // The whole mask is compared, so a message with only some of its bits set is still written.
    if ((h.attributes() & kAttrExported) == kAttrExported) return true;
    const uint16_t a = h.attributes() | kAttrExported;
    // The low byte goes first: 0x0123 is stored as 23 01. Only these two bytes of the header are
    // rewritten.
    const char bytes[2] = {static_cast<char>(a & 0xFF), static_cast<char>(a >> 8)};
    return f.seek(at + static_cast<int64_t>(MessageHeader::kAttributes)) && f.write(bytes, 2);
  }

  MailContext& ctx_;
  // A reference to the journal's own string, so a Recovery must not outlive it; recover() uses it
  // as a temporary.
  const std::string& outbound_;
  // Filled by keepWholeBatches() and read afterwards by markNoted().
  std::vector<MarkRef> marks_;
};

}  // namespace

// Opens nothing; ensureOpen() does that on first use. path_ is built from the member, as the
// parameter has been moved from, so outbound_ has to be declared before path_.
PackJournal::PackJournal(MailContext& ctx, std::string outbound)
    : ctx_(ctx), outbound_(std::move(outbound)), path_(outbound_ + "\\" + kJournalName) {}

// A run that ends early leaves what its journal notes for the next run to
// finish; a journal that notes nothing goes.
PackJournal::~PackJournal() {
  if (file_ && length_ == 0) finish();
}

// Reads the whole journal, finishes what it notes and then empties it, so that new notes start at
// offset 0. On a read error it returns early and leaves the content in place.
void PackJournal::recover() {
  if (!ensureOpen()) return;
  std::string text;
  char chunk[65536];
  for (;;) {
    const int64_t n = file_->read(chunk, sizeof chunk);
    if (n < 0) {
      ctx_.host.console.error(format("kqmail: cannot read %s (%s); what it notes is not finished",
                                     path_.c_str(), describe(file_->error())));
      return;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.empty()) return;
  Recovery(ctx_, outbound_).run(parseNotes(text));
  clear();
}

bool PackJournal::ensureOpen() {
  if (file_) return true;
  OpenResult r = openExclusive(ctx_.host, ctx_.mt, path_, SectionOpen::CreateIfMissing);
  if (!r) {
    if (r.error != FileError::NotFound)
      ctx_.host.console.error(format("kqmail: cannot open %s (%s)", path_.c_str(), describe(r.error)));
    return false;
  }
  file_ = std::move(r.file);
  // Existing content counts towards the length, so new notes are added behind it and the
  // destructor does not delete it.
  length_ = file_->length();
  if (length_ < 0) length_ = 0;
  // Its name is on disk before anything relies on what it notes.
  syncDirOf(ctx_.host.fs, path_);
  return true;
}

// True means the note is on disk, and callers go on to the noted step only then. length_ moves
// after the sync, so a failed note never counts.
bool PackJournal::note(const std::string& lines) {
  if (!ensureOpen()) {
    ctx_.host.console.error(format("kqmail: cannot create %s; nothing more is packed", path_.c_str()));
    return false;
  }
  const std::string text = lines + format("E %08x\n", crc32(lines));
  if (file_->seek(length_) && file_->write(text) && file_->sync()) {
    length_ += static_cast<int64_t>(text.size());
    return true;
  }
  ctx_.host.console.error(format("kqmail: cannot write %s (%s); nothing more is packed",
                                 path_.c_str(), describe(file_->error())));
  // Removes whatever part of the note was written, leaving the journal ending with its last whole
  // note.
  file_->truncate(length_);
  return false;
}

// crc must be that of the packet's bytes from start to end, because wholeThere() compares it with
// what is on disk.
bool PackJournal::batch(const std::string& packet, int64_t start, int64_t end, uint32_t crc,
                        const std::vector<MarkRef>& marks) {
  std::string lines = format("B %lld %lld %08x %zu\t%s\n", static_cast<long long>(start),
                             static_cast<long long>(end), crc, marks.size(), packet.c_str());
  for (const MarkRef& m : marks)
    lines += format("M %d %lld %ld\t%s\n", m.section, static_cast<long long>(m.offset),
                    static_cast<long>(m.number), m.entryTime.substr(0, kEntryTimeChars).c_str());
  return note(lines);
}

// Called once the bundle is on disk and before it is listed or its packets deleted, so recovery
// can repeat both steps.
bool PackJournal::bundled(const std::string& bundle, NodeAddress dest, std::string_view sendCode,
                          const std::vector<std::string>& packets) {
  std::string lines = format("D %u %u %zu\t%s\t%s\n", dest.net, dest.node, packets.size(),
                             std::string(sendCode).c_str(), bundle.c_str());
  for (const std::string& p : packets) lines += "P\t" + p + "\n";
  return note(lines);
}

// Called before the bytes are written. They include the closing zero word: 102 bytes at 498 are
// noted as 498 to 600.
bool PackJournal::unbundled(const std::string& outPacket, int64_t start, std::string_view bytes,
                            const std::vector<std::string>& packets) {
  std::string lines = format("U %lld %lld %08x %zu\t%s\n", static_cast<long long>(start),
                             static_cast<long long>(start + static_cast<int64_t>(bytes.size())),
                             crc32(bytes), packets.size(), outPacket.c_str());
  for (const std::string& p : packets) lines += "P\t" + p + "\n";
  return note(lines);
}

void PackJournal::clear() {
  if (!file_ || length_ == 0) return;
  // The file stays open for further notes. If the cut or its sync fails, length_ keeps its value
  // and the destructor leaves the journal in place.
  if (file_->truncate(0) && file_->sync()) length_ = 0;
}

// Deletes the journal file; a later note would make ensureOpen() create it again and set length_
// anew.
void PackJournal::finish() {
  if (!file_) return;
  ctx_.host.fs.remove(path_);
  file_->close();
  file_.reset();
}

}  // namespace kq::mail
