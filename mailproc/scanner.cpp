// The pack run: every new message of the echo sections, grouped by feed
// node, and of the net mail section goes into working packets, which become
// mail bundles listed in flow files.
//
// A section is read into memory in one go while it is held exclusively; the
// packed messages are collected and written to the working packet in large
// blocks, and the sent marks go back into the section file only after the
// packed messages they stand for have been handed to the operating system,
// so that a run that dies at any point leaves every message either new or
// inside a packet.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/format.h"
#include "common/section.h"
#include "mailproc/flowfile.h"
#include "mailproc/jobs.h"
#include "mailproc/outbound.h"
#include "mailproc/pack_journal.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

constexpr std::size_t kBatchBytes = 1 << 20;  // packed bytes collected before a write
constexpr int64_t kMarkGap = 64 * 1024;       // marks closer than this are written as one run

// "Mon Jan 07 14:05:09 1991" gives "07 Jan 91  14:05:09": day, month, year
// and time by their positions in the entry time, in the 19-character form
// that packet readers take as a fixed 20-byte field with its NUL.
void appendDateText(std::string& out, const MessageHeader& h) {
  static constexpr int kPositions[] = {8, 9, 3, 4, 5, 6, -1, 22, 23, -1, 10, 11, 12,
                                       13, 14, 15, 16, 17, 18};
  for (int p : kPositions) {
    char c = p < 0 ? ' ' : static_cast<char>(h.bytes[MessageHeader::kEntryTime + p]);
    out += c == '\0' ? ' ' : c;  // a short entry time must not end the field early
  }
  out += '\0';
}

// A NUL-terminated text field of the header and its NUL; with `wordCase`
// the first letter of every word upper case and every other letter lower
// case.
void appendField(std::string& out, const MessageHeader& h, std::size_t at, std::size_t width,
                 bool wordCase) {
  bool first = true;
  for (std::size_t i = 0; i + 1 < width; ++i) {
    auto c = static_cast<unsigned char>(h.bytes[at + i]);
    if (c == 0) break;
    if (wordCase) {
      c = static_cast<unsigned char>(first ? std::toupper(c) : std::tolower(c));
      first = c == ' ';
    }
    out += static_cast<char>(c);
  }
  out += '\0';
}

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Memory kept from one section to the next, so that reading a section costs
// no fresh pages.
class ReusedBuffer {
 public:
  char* reserve(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new char[n]);
      capacity_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// A section file held exclusively, its bytes in memory, walked by the
// next-message offsets with the scanner's rules.
class SectionScan {
 public:
  SectionScan(MailContext& ctx, std::string name, std::unique_ptr<File> file,
              ReusedBuffer& memory)
      : ctx_(ctx), name_(std::move(name)), file_(std::move(file)) {
    length_ = file_->length();
    if (length_ < 0) length_ = 0;
    image_ = memory.reserve(static_cast<std::size_t>(length_) + 1);
    while (readable_ < length_) {
      int64_t n = file_->read(image_ + readable_, static_cast<std::size_t>(length_ - readable_));
      ctx_.yield();
      if (n < 0) {
        readError_ = file_->error();
        break;
      }
      if (n == 0) {
        length_ = readable_;  // the file ended early after all
        break;
      }
      readable_ += n;
    }
    count_ = readable_ >= 8 ? le32(4) : 0;
    position_ = std::min<int64_t>(readable_, 8);
  }

  // Why the section could not be read whole (None when it could).
  FileError readError() const { return readError_; }

  // The next message that is not deleted (a deleted one at offset 8 is
  // returned for the caller to skip); false at the end of the walk. A
  // message is trusted only when its header is whole and its body length
  // and next-message offset agree: one that does not ends the walk there
  // (one stderr line), so that a damaged section never exports bytes that
  // are no message, and the messages after the damage stay new until the
  // section is repaired.
  bool next() {
    if (position_ >= length_ || (count_ == 1 && headerPos_ != 8)) return end();
    if (count_ == 0) return countsNone();
    int64_t offset = started_ ? header_.nextOffset() : kFirstMessageOffset;
    started_ = true;
    for (;;) {
      ctx_.yield();
      if (offset == 0 || offset > length_ - 1) return end();
      if (offset + static_cast<int64_t>(kMessageHeaderSize) > length_)
        return damaged(format("the file ends inside the message header at offset %lld",
                              static_cast<long long>(offset)));
      headerPos_ = offset;
      std::copy_n(image_ + offset, kMessageHeaderSize, header_.bytes.begin());
      position_ = offset + kMessageHeaderSize;
      ctx_.yield();
      const int64_t after = position_ + header_.bodyLength();
      if (header_.nextOffset() != after || after > length_)
        return damaged(format("message %ld at offset %lld has a body length of %u but its next "
                              "message offset is %ld (file length %lld)",
                              static_cast<long>(header_.number()), static_cast<long long>(offset),
                              header_.bodyLength(), static_cast<long>(header_.nextOffset()),
                              static_cast<long long>(length_)));
      if (header_.deleted() && position_ < length_ && headerPos_ != 8) {
        offset = header_.nextOffset();
        continue;
      }
      return true;
    }
  }

  // The stored messages marked since the last writeMarks(), as the journal
  // notes them.
  std::vector<MarkRef> pendingMarks(int section) const {
    std::vector<MarkRef> refs;
    for (const Mark& m : marks_) {
      MarkRef r;
      r.section = section;
      r.offset = m.offset;
      r.number = le32(static_cast<std::size_t>(m.offset));
      r.entryTime.assign(image_ + m.offset + MessageHeader::kEntryTime, 24);
      refs.push_back(std::move(r));
    }
    return refs;
  }

  const MessageHeader& header() const { return header_; }

  // The current message's body (whole inside the file: the walk checked).
  std::string_view body() {
    const int64_t start = headerPos_ + kMessageHeaderSize;
    position_ = start + header_.bodyLength();
    ctx_.yield();
    return std::string_view(image_ + start, header_.bodyLength());
  }

  // Sets the sent bits; they reach the file with the next writeMarks().
  void mark() {
    marks_.push_back({headerPos_, header_.attributes()});
    header_.setAttributes(header_.attributes() | kAttrExported);
    setAttributes(headerPos_, header_.attributes());
  }

  // Takes back the marks not written yet: their messages did not reach the
  // packet.
  void dropMarks() {
    for (const Mark& m : marks_) setAttributes(m.offset, m.before);
    marks_.clear();
  }

  // Writes the headers marked so far, close ones as one run, and hands them
  // to the system (they are put on disk before the packet is bundled).
  bool writeMarks() {
    bool ok = true;
    std::size_t i = 0;
    while (i < marks_.size()) {
      std::size_t j = i;
      while (j + 1 < marks_.size() && marks_[j + 1].offset - marks_[j].offset <= kMarkGap) ++j;
      int64_t from = marks_[i].offset, to = marks_[j].offset + kMessageHeaderSize;
      ok = file_->seek(from) && file_->write(image_ + from, static_cast<std::size_t>(to - from)) && ok;
      ctx_.yield();
      i = j + 1;
    }
    marks_.clear();
    return file_->flush() && ok;
  }

  FileError error() const { return file_->error(); }

  void close() { file_->close(); }
  const std::string& name() const { return name_; }

 private:
  int32_t le32(std::size_t at) const {
    auto b = [this, at](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(image_[at + i])); };
    return static_cast<int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }

  bool end() {
    header_.clear();
    return false;
  }

  // A damaged section: nothing from the damage on is exported (KQREPACK
  // reports and repairs it).
  bool damaged(const std::string& what) {
    ctx_.host.console.error(format("kqmail: %s: %s; neither it nor anything after it is exported",
                                   name_.c_str(), what.c_str()));
    return end();
  }

  // A section header that counts no messages ends the walk; messages after
  // it are damage the board would not show either.
  bool countsNone() {
    if (length_ > static_cast<int64_t>(kSectionHeaderSize))
      ctx_.host.console.error(format("kqmail: %s: its section header counts no messages but %lld "
                                     "bytes of messages follow it; none of them is exported",
                                     name_.c_str(),
                                     static_cast<long long>(length_ - kSectionHeaderSize)));
    return end();
  }

  void setAttributes(int64_t headerOffset, uint16_t a) {
    image_[headerOffset + MessageHeader::kAttributes] = static_cast<char>(a & 0xFF);
    image_[headerOffset + MessageHeader::kAttributes + 1] = static_cast<char>(a >> 8);
  }

  struct Mark {
    int64_t offset;
    uint16_t before;
  };

  MailContext& ctx_;
  std::string name_;
  std::unique_ptr<File> file_;
  char* image_;  // the file as read: only `readable_` bytes count
  int64_t length_ = 0, readable_ = 0, position_ = 0, headerPos_ = 8;
  FileError readError_;
  int32_t count_ = 0;
  bool started_ = false;
  MessageHeader header_;
  std::vector<Mark> marks_;
};

class PackRun {
 public:
  PackRun(MailContext& ctx, const std::string& outbound)
      : ctx_(ctx),
        outbound_(outbound),
        controlLines_(format("SEEN-BY: %u/%u\r\x01PATH: %u/%u\r", ctx.config.ownNet,
                             ctx.config.ownNode, ctx.config.ownNet, ctx.config.ownNode) +
                      '\0'),
        journal_(ctx, outbound) {}

  void run() {
    ctx_.host.console.print("Packing Messages...\n");
    // What a run before this one left unfinished is finished first, so that
    // its messages are neither sent again nor lost.
    journal_.recover();
    auto& sections = ctx_.config.sections;
    auto leads = [&](int i) { return sections[i].kind == 'E' || sections[i].kind == 'N'; };
    for (int leader = 0; leader < kSectionCount; ++leader) {
      if (!leads(leader)) continue;
      NodeAddress group{sections[leader].feedNet, sections[leader].feedNode};
      std::string code = sections[leader].sendCode;
      pending_ = false;
      for (int t = 0; t < kSectionCount; ++t) {
        SectionEntry& s = sections[t];
        if (s.kind == 'E' && s.feedNet == group.net && s.feedNode == group.node &&
            static_cast<int16_t>(s.feedNode) >= 0 && s.feedNet != 0) {
          s.feedNet = 0;
          s.feedNode = 0;
          std::string area = "AREA:" + toUpperWord(s.name);
          if (!packet_.open()) createPacket(Share::DenyReadWrite);
          if (scanEcho(t + 1, area, group)) pending_ = true;
        } else if (s.kind == 'N' && !netDone_) {
          netMail(t + 1, group, code);
          netDone_ = true;
        }
      }
      if (pending_) {
        syncMarked();
        bundlePacket(ctx_, outbound_, packet_, group, code, journal_);
        pending_ = false;
      }
    }
    dropEmptyPacket();
    syncMarked();
    journal_.finish();
  }

  // The sent marks written since the last bundle are put on disk before the
  // next one is made (and the journal that could write them again is
  // cleared): one sync per section and bundle.
  void syncMarked() {
    for (const std::string& path : marked_) {
      OpenResult r = ctx_.host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
      if (!r || !r.file->sync()) {
        ctx_.host.console.error(format("kqmail: cannot put the sent marks of %s on disk (%s); the "
                                       "next pack run writes them again",
                                       path.c_str(), describe(r ? r.file->error() : r.error)));
        exitProgram(2);
      }
    }
    marked_.clear();
  }

 private:
  static std::string toUpperWord(const std::string& name) {
    std::string tag = name.substr(0, name.find(' '));
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tag;
  }

  // The packet open now holds no message: it goes. Working packets left by
  // an interrupted earlier run stay for the next bundle, since the messages
  // in them are marked sent already.
  void dropEmptyPacket() {
    if (!packet_.open()) return;
    packet_.file->close();
    packet_.file.reset();
    ctx_.host.fs.remove(packet_.path);
  }

  [[noreturn]] void packetFailed(const std::string& why) {
    ctx_.host.console.print("Unable to Create Outbound File %s - Abort\n", packet_.path.c_str());
    ctx_.host.console.error(format("kqmail: %s: %s; the messages not yet in it stay new",
                                   packet_.path.c_str(), why.c_str()));
    exitProgram(3);
  }

  // A working packet under a name no packet of this run has had and no file
  // of the outbound area has: the clock's second, or the next free one.
  void createPacket(Share share) {
    int64_t t = std::max(ctx_.host.clock.now(), lastName_ + 1);
    for (;; ++t) {
      DateTime d = ctx_.host.clock.local(t);
      std::string path = format("%s\\%02d%02d%02d%02d.PKT", outbound_.c_str(), d.day, d.hour,
                                d.minute, d.second);
      if (used_.count(path) || ctx_.host.fs.stat(path)) continue;
      OpenResult r = ctx_.host.fs.open(path, {Access::ReadWrite, share, Disposition::CreateNew});
      if (!r && r.error == FileError::Exists) continue;
      if (!r) {
        ctx_.host.console.print("Unable to Create Outbound File %s - Abort\n", path.c_str());
        ctx_.host.console.error(format("kqmail: %s: %s", path.c_str(), describe(r.error)));
        exitProgram(3);
      }
      used_.insert(path);
      lastName_ = t;
      const PacketHeader h =
          ownPacketHeader(ctx_.config.ownNet, ctx_.config.ownNode, ctx_.config.destNet,
                          ctx_.config.destNode, ctx_.config.baud, ctx_.host.clock.localNow());
      auto bytes = h.encode();
      packet_.path = path;
      packet_.file = std::move(r.file);
      packet_.end = static_cast<int64_t>(bytes.size());
      packet_.named = false;
      // Noted before anything is written to it: the next run then keeps no
      // more of it than the batches it finds whole.
      if (!journal_.batch(path, packet_.end, packet_.end, 0, {})) {
        // Unnoted and still empty: left, the next bundle would carry it as
        // a packet of no bytes.
        packet_.file->close();
        packet_.file.reset();
        ctx_.host.fs.remove(path);
        packetFailed("the journal cannot note the packet");
      }
      if (!packet_.file->write(bytes.data(), bytes.size()) || !packet_.file->flush())
        packetFailed(describe(packet_.file->error()));
      ctx_.yield();
      return;
    }
  }

  // Appends the packed form of the current message to `out`.
  void packMessage(std::string& out, const MessageHeader& h, std::string_view area,
                   std::string_view body, NodeAddress dest) {
    put16(out, 2);
    put16(out, ctx_.config.ownNode);
    put16(out, dest.node);
    put16(out, ctx_.config.ownNet);
    put16(out, dest.net);
    put16(out, h.attributes());
    put16(out, 0);
    appendDateText(out, h);
    appendField(out, h, MessageHeader::kTo, MessageHeader::kNameWidth, true);
    appendField(out, h, MessageHeader::kFrom, MessageHeader::kNameWidth, true);
    appendField(out, h, MessageHeader::kSubject, MessageHeader::kSubjectWidth, false);
    out += area;
    out += '\r';
    out += body;
    out += controlLines_;
  }

  // Hands packed messages to the packet, after what it holds; the run ends
  // (the packet cut back to `committed`, the messages not yet committed
  // left new) when they cannot all be written.
  void writeChunk(SectionScan& scan, int64_t committed, uint32_t& crc, std::string& out) {
    if (out.empty()) return;
    File& f = *packet_.file;
    const bool written = f.seek(packet_.end) && f.write(out.data(), out.size()) && f.flush();
    ctx_.yield();
    if (!written) {
      const FileError why = f.error();
      scan.dropMarks();
      f.truncate(committed);  // what is left beyond is cut by the next run all the same
      packetFailed(describe(why));
    }
    crc = crc32(out, crc);
    packet_.end += static_cast<int64_t>(out.size());
    out.clear();
  }

  // Commits what was written since `start` (a section's new messages, or a
  // net mail message): noted in the journal with the messages it holds, the
  // packet and its name put on disk, and only then the sent marks written
  // to the section file. Two syncs per section, whatever its number of
  // messages, and one more per section before the bundle.
  void commit(SectionScan& scan, int section, int64_t start, uint32_t crc) {
    if (packet_.end == start) return;
    File& f = *packet_.file;
    if (!journal_.batch(packet_.path, start, packet_.end, crc, scan.pendingMarks(section))) {
      scan.dropMarks();
      f.truncate(start);
      packetFailed("the journal cannot note the messages");
    }
    bool onDisk = f.sync();
    FileError why = f.error();
    if (onDisk && !packet_.named) {
      // Marks must never be on disk while the packet's name is not.
      why = syncDirOf(ctx_.host.fs, packet_.path);
      onDisk = why == FileError::None;
      packet_.named = onDisk;
    }
    ctx_.yield();
    if (!onDisk) {
      scan.dropMarks();
      packetFailed(describe(why));
    }
    marked_.insert(scan.name());
    if (!scan.writeMarks()) {
      // The journal keeps them: the next run writes the marks.
      ctx_.host.console.error(format("kqmail: cannot mark exported messages as sent in %s (%s); "
                                     "the next pack run marks them",
                                     scan.name().c_str(), describe(scan.error())));
      exitProgram(2);
    }
  }

  std::unique_ptr<SectionScan> openSection(const std::string& path) {
    OpenResult r = openExclusive(ctx_.host, ctx_.mt, path, SectionOpen::Existing);
    if (!r) {
      ctx_.host.console.print("Unable to Open Source File %s.\n", path.c_str());
      if (r.error != FileError::NotFound)
        ctx_.host.console.error(format("kqmail: %s: %s", path.c_str(), describe(r.error)));
      return nullptr;
    }
    auto scan = std::make_unique<SectionScan>(ctx_, path, std::move(r.file), memory_);
    if (scan->readError() != FileError::None) {
      // Nothing of a section read only in part is exported or marked.
      ctx_.host.console.print("Unable to Open Source File %s.\n", path.c_str());
      ctx_.host.console.error(format("kqmail: cannot read %s: %s; none of its messages is exported",
                                     path.c_str(), describe(scan->readError())));
      scan->close();
      return nullptr;
    }
    return scan;
  }

  bool scanEcho(int section, const std::string& area, NodeAddress group) {
    std::string path = sectionFileName(ctx_.config.sectionPrefix, section);
    auto scan = openSection(path);
    if (!scan) return false;
    ctx_.host.console.print("Processing File %s\n", path.c_str());
    bool wrote = false;
    std::string out;
    out.reserve(kBatchBytes + 2 * 65536);
    const int64_t start = packet_.end;
    uint32_t crc = 0;
    while (scan->next()) {
      const MessageHeader& h = scan->header();
      if ((h.attributes() & (kAttrSent | kAttrPrivate)) || h.privateFlag() || h.deleted() ||
          h.flagged())
        continue;
      ctx_.host.console.print("Bundling Message %ld\n", static_cast<long>(h.number()));
      // An empty body travels like any other: its subject and addressee
      // are the message.
      packMessage(out, h, area, scan->body(), group);
      scan->mark();
      wrote = true;
      if (out.size() >= kBatchBytes) writeChunk(*scan, start, crc, out);
    }
    writeChunk(*scan, start, crc, out);
    commit(*scan, section, start, crc);
    scan->close();
    return wrote;
  }

  void netMail(int section, NodeAddress group, const std::string& code) {
    if (pending_) {
      syncMarked();
      bundlePacket(ctx_, outbound_, packet_, group, code, journal_);
      pending_ = false;
    } else {
      dropEmptyPacket();
    }
    std::string path = sectionFileName(ctx_.config.sectionPrefix, section);
    auto scan = openSection(path);
    if (!scan) return;
    std::string out;
    while (scan->next()) {
      const MessageHeader& h = scan->header();
      if ((h.attributes() & kAttrSent) || h.deleted() || h.flagged()) continue;
      NodeAddress dest{h.destNet(), h.destNode()};
      createPacket(Share::DenyNone);
      ctx_.host.console.print("Bundling Message %ld\n", static_cast<long>(h.number()));
      packMessage(out, h, "", scan->body(), dest);
      scan->mark();
      const int64_t start = packet_.end;
      uint32_t crc = 0;
      writeChunk(*scan, start, crc, out);
      commit(*scan, section, start, crc);
      syncMarked();
      bundlePacket(ctx_, outbound_, packet_, dest, code, journal_);
    }
    scan->close();
  }

  MailContext& ctx_;
  std::string outbound_;
  std::string controlLines_;  // SEEN-BY and PATH of this system, and the text's NUL
  ReusedBuffer memory_;
  PackJournal journal_;
  WorkingPacket packet_;
  bool pending_ = false;
  bool netDone_ = false;
  int64_t lastName_ = INT64_MIN / 2;
  std::set<std::string> used_;
  std::set<std::string> marked_;  // sections whose marks are not on disk yet
};

}  // namespace

void packRun(MailContext& ctx, const std::string& outbound) { PackRun(ctx, outbound).run(); }

}  // namespace kq::mail
