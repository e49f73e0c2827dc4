#include "common/section.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "common/format.h"

namespace kq {

namespace {

constexpr const char* kWaitForAccess = "Waiting 10 Seconds for Access to %s\n";
constexpr int kWaitSeconds = 10;

void put32(uint8_t* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t take32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Reads until `n` bytes have come or the file has no more; returns the
// count, or -1 when the host fails the read.
int64_t readFull(File& file, void* buffer, std::size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    int64_t r = file.read(p + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(got);
}

void yieldIfAny(Multitasker& mt) {
  if (mt.kind() != kNoMultitasker) mt.yield();
}

}  // namespace

uint16_t MessageHeader::get16(std::size_t at) const {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void MessageHeader::set16(std::size_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

int32_t MessageHeader::get32(std::size_t at) const { return take32(&bytes[at]); }

void MessageHeader::set32(std::size_t at, int32_t v) { put32(&bytes[at], v); }

std::string MessageHeader::text(std::size_t at, std::size_t width) const {
  const char* p = reinterpret_cast<const char*>(&bytes[at]);
  // A field the board filled to its last byte without a NUL is read to the
  // field's end and no further.
  return std::string(p, strnlen(p, width));
}

void MessageHeader::setText(std::size_t at, std::size_t width, std::string_view s) {
  std::size_t n = std::min(s.size(), width - 1);
  std::memset(&bytes[at], 0, width);
  std::memcpy(&bytes[at], s.data(), n);
}

void MessageHeader::setEntryTime(const std::array<char, 26>& field) {
  std::memcpy(&bytes[kEntryTime], field.data(), field.size());
}

std::string sectionFileName(std::string_view prefix, int section, bool temporary) {
  return format(temporary ? "%sSEC%02d.TMP" : "%sSEC%02d", std::string(prefix).c_str(), section);
}

std::string entryTimeText(const DateTime& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto wrap = [](int v, int n) { return ((v % n) + n) % n; };
  std::string text = format("%s %s %02d %02d:%02d:%02d %04d", kDays[wrap(t.weekday, 7)],
                            kMonths[wrap(t.month, 12)], t.day, t.hour, t.minute, t.second, t.year);
  text.resize(24, ' ');  // the field holds 24 characters whatever the clock says
  return text;
}

std::array<char, 26> entryTimeField(const DateTime& t) {
  std::array<char, 26> field{};
  std::string text = entryTimeText(t);
  std::memcpy(field.data(), text.data(), 24);
  field[24] = '\n';
  field[25] = '\0';
  return field;
}

OpenResult openExclusive(Host& host, Multitasker& mt, std::string_view name, SectionOpen how,
                         bool waitWhileHeld) {
  OpenMode mode{Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting};
  if (how == SectionOpen::CreateIfMissing) mode.disposition = Disposition::OpenOrCreate;
  if (how == SectionOpen::CreateEmpty) mode.disposition = Disposition::CreateTruncate;
  for (;;) {
    OpenResult opened = host.fs.open(name, mode);
    if (opened || opened.error != FileError::AccessDenied || !waitWhileHeld) return opened;
    host.console.print(kWaitForAccess, std::string(name).c_str());
    host.console.flush();  // shown now, also in a log or pipe, not after the wait
    host.clock.sleep(kWaitSeconds);
    yieldIfAny(mt);
  }
}

std::optional<SectionHeader> readSectionHeader(File& file) {
  SectionHeader header;
  uint8_t raw[8];
  if (!file.seek(0)) return std::nullopt;
  const int64_t first = readFull(file, raw, 4);
  if (first < 0) return std::nullopt;
  if (first < 4) return header;
  header.highest = take32(raw);
  const int64_t second = readFull(file, raw + 4, 4);
  if (second < 0) return std::nullopt;
  if (second == 4) header.count = take32(raw + 4);
  return header;
}

bool writeSectionHeader(File& file, const SectionHeader& header) {
  uint8_t raw[8];
  put32(raw, header.highest);
  put32(raw + 4, header.count);
  return file.seek(0) && file.write(raw, sizeof raw);
}

HeaderRead readMessageHeader(File& file, MessageHeader& header) {
  const int64_t got = readFull(file, header.bytes.data(), kMessageHeaderSize);
  if (got < 0) return HeaderRead::Failed;
  return got == static_cast<int64_t>(kMessageHeaderSize) ? HeaderRead::Whole : HeaderRead::Short;
}

bool writeMessageHeader(File& file, const MessageHeader& header) {
  return file.write(header.bytes.data(), kMessageHeaderSize);
}

bool rewriteHeaderInPlace(File& file, int64_t headerOffset, const MessageHeader& header) {
  int64_t position = file.tell();
  if (position < 0 || !file.seek(headerOffset)) return false;
  bool written = writeMessageHeader(file, header);
  return file.seek(position) && written;
}

SectionAppender::SectionAppender(Multitasker& mt, std::string name, std::unique_ptr<File> file)
    : mt_(mt), name_(std::move(name)), file_(std::move(file)) {}

std::unique_ptr<SectionAppender> SectionAppender::open(Host& host, Multitasker& mt,
                                                       std::string_view name, FileError* error,
                                                       const SectionEnd* known,
                                                       bool waitWhileHeld) {
  OpenResult opened = openExclusive(host, mt, name, SectionOpen::CreateIfMissing, waitWhileHeld);
  if (error) *error = opened.error;
  if (!opened) return nullptr;
  yieldIfAny(mt);
  std::unique_ptr<SectionAppender> appender(
      new SectionAppender(mt, std::string(name), std::move(opened.file)));
  File& file = *appender->file_;
  auto failed = [&] {
    if (error) *error = file.error();
    // Closed as it stands: the header in memory was never read, and
    // writing it back would empty the section.
    appender->file_.reset();
    return nullptr;
  };
  int64_t length = file.length();
  if (length < 0) return failed();
  if (length < static_cast<int64_t>(kSectionHeaderSize)) {
    // No section header yet (new, empty or cut short): start with 0, 0.
    if (!writeSectionHeader(file, SectionHeader{})) return failed();
    length = static_cast<int64_t>(kSectionHeaderSize);
  } else {
    std::optional<SectionHeader> header = readSectionHeader(file);
    if (!header) return failed();
    appender->header_ = *header;
    const bool asLeft = known && known->length == length && known->header.highest == header->highest &&
                        known->header.count == header->count;
    FileError why;
    if (!asLeft && !appender->findAppendPoint(host, length, why)) {
      if (error) *error = why;
      appender->file_.reset();
      return nullptr;
    }
  }
  appender->end_ = length;
  appender->pendingStart_ = length;
  appender->openedEnd_ = length;
  appender->openedHeader_ = appender->header_;
  yieldIfAny(mt);
  return appender;
}

SectionAppender::~SectionAppender() { close(); }

namespace {

constexpr int64_t kLongestMessage = static_cast<int64_t>(kMessageHeaderSize) + 0xFFFF;

// The header of the message that ends the file, looked for in the file's
// last bytes (`tail`, from offset `tailStart`): the one whose next-message
// offset is the file's length and whose body length fills the rest. False
// when the file does not end with a whole message.
bool lastMessageIn(const std::string& tail, int64_t tailStart, int64_t length, MessageHeader& last) {
  uint8_t end[4];
  put32(end, static_cast<int32_t>(length));
  const char* from = tail.data();
  const char* limit = tail.data() + tail.size();
  while (const void* hit = ::memmem(from, static_cast<std::size_t>(limit - from), end, 4)) {
    const char* q = static_cast<const char*>(hit);
    from = q + 1;
    const int64_t at = tailStart + (q - tail.data()) - static_cast<int64_t>(MessageHeader::kNextOffset);
    if (at < tailStart || at < kFirstMessageOffset) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(tail.data() + (at - tailStart));
    const int64_t body = p[MessageHeader::kBodyLength] | p[MessageHeader::kBodyLength + 1] << 8;
    if (at + static_cast<int64_t>(kMessageHeaderSize) + body != length) continue;
    std::copy_n(p, kMessageHeaderSize, last.bytes.begin());
    return true;
  }
  return false;
}

}  // namespace

SectionWalk walkSection(File& file, int64_t length) {
  SectionWalk w;
  w.end = kFirstMessageOffset;
  MessageHeader h;
  while (w.end < length) {
    if (w.end + static_cast<int64_t>(kMessageHeaderSize) > length) break;
    if (!file.seek(w.end)) {
      w.error = file.error();
      break;
    }
    const HeaderRead read = readMessageHeader(file, h);
    if (read == HeaderRead::Failed) w.error = file.error();
    if (read != HeaderRead::Whole) break;
    const int64_t next = w.end + static_cast<int64_t>(kMessageHeaderSize) + h.bodyLength();
    if (h.nextOffset() != next || next > length) break;
    ++w.count;
    w.highest = std::max(w.highest, h.number());
    w.end = next;
  }
  return w;
}

FileError keepInSideFile(Host& host, File& section, const std::string& sectionName, int64_t from,
                         int64_t to, std::string& sideName) {
  OpenResult side;
  for (int i = 0; i < 100 && !side; ++i) {
    sideName = format("%s.D%02d", sectionName.c_str(), i);
    side = host.fs.open(sideName, {Access::Write, Share::DenyReadWrite, Disposition::CreateNew});
    if (!side && side.error != FileError::Exists) return side.error;
  }
  if (!side) return side.error;
  std::vector<char> chunk(65536);
  FileError why;
  if (!section.seek(from)) why = section.error();
  for (int64_t at = from; why == FileError::None && at < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(to - at, 65536));
    const int64_t n = section.read(chunk.data(), want);
    if (n <= 0) {
      why = n < 0 ? section.error() : FileError(FileError::Other);
      break;
    }
    if (!side.file->write(chunk.data(), static_cast<std::size_t>(n))) why = side.file->error();
    at += n;
  }
  if (why == FileError::None && !side.file->sync()) why = side.file->error();
  side.file->close();
  // On disk, name and all, before anything is cut from the section.
  if (why == FileError::None) why = syncDirOf(host.fs, sideName);
  if (why != FileError::None) host.fs.remove(sideName);
  return why;
}

// Where the next message may go: after the last whole message, with a
// number above every number in the file. The file's last bytes tell in one
// read whether it ends with a whole message and whose number that is; only
// a section that does not, or whose header's highest number cannot be
// right, is walked from its start. A partial message at its end is moved
// to a side file first, so that the new messages never follow bytes that
// every reader stops at.
bool SectionAppender::findAppendPoint(Host& host, int64_t& length, FileError& why) {
  File& file = *file_;
  auto trusted = [](int32_t highest, int32_t above) {
    return highest >= 0 && highest < INT32_MAX && highest >= above;
  };
  bool tailWhole = length == static_cast<int64_t>(kSectionHeaderSize);
  int32_t lastNumber = 0;
  // Most messages are short: the last 4 KB first, then as far back as the
  // longest message can begin.
  for (int64_t window : {int64_t{4096}, kLongestMessage}) {
    if (tailWhole) break;
    const int64_t tailStart = std::max<int64_t>(kFirstMessageOffset, length - window);
    std::string tail(static_cast<std::size_t>(length - tailStart), '\0');
    if (!file.seek(tailStart) ||
        readFull(file, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) {
      why = file.error() != FileError::None ? file.error() : FileError(FileError::Other);
      return false;
    }
    MessageHeader last;
    tailWhole = lastMessageIn(tail, tailStart, length, last);
    if (tailWhole) lastNumber = last.number();
    if (tailStart == kFirstMessageOffset) break;
  }
  if (tailWhole && trusted(header_.highest, lastNumber)) return true;

  const SectionWalk w = walkSection(file, length);
  if (w.error != FileError::None) {
    why = w.error;
    return false;
  }
  int32_t highest = std::max(w.highest, lastNumber);
  if (!tailWhole) {
    std::string side;
    why = keepInSideFile(host, file, name_, w.end, length, side);
    if (why == FileError::None && !file.truncate(w.end)) why = file.error();
    if (why != FileError::None) {
      host.console.error(format("%s ends in %lld bytes that are no whole message, and they cannot "
                                "be kept aside (%s: %s); nothing is stored in it",
                                name_.c_str(), static_cast<long long>(length - w.end),
                                side.c_str(), describe(why)));
      return false;
    }
    host.console.error(format("%s ended in %lld bytes that were no whole message; they are kept "
                              "in %s, and new messages go after the last whole one",
                              name_.c_str(), static_cast<long long>(length - w.end), side.c_str()));
    length = w.end;
    header_.count = w.count;
    highest = w.highest;
  } else if (w.end == length) {
    header_.count = w.count;
  }
  if (highest == INT32_MAX) {
    host.console.error(format("%s holds a message numbered %ld, the highest number there is; no "
                              "message can be numbered after it, nothing is stored in it",
                              name_.c_str(), static_cast<long>(INT32_MAX)));
    why = FileError::Other;
    return false;
  }
  if (!trusted(header_.highest, highest)) {
    host.console.error(format("%s: its section header gives the highest message number as %ld, "
                              "but its messages go up to %ld; numbering goes on from there",
                              name_.c_str(), static_cast<long>(header_.highest),
                              static_cast<long>(highest)));
    header_.highest = highest;
  }
  return true;
}

namespace {

// Appended messages go to the file once this much has gathered, and the
// host is asked to begin writing them to disk once this much more has gone.
constexpr std::size_t kPendingWrite = 64 * 1024;
constexpr int64_t kWriteBackStep = 4 << 20;

}  // namespace

char* SectionAppender::Gathered::extend(std::size_t n) {
  if (size_ + n > capacity_) {
    // Room for a piece to write and the longest message after it, at first.
    const std::size_t capacity = std::max({size_ + n, 2 * capacity_, kPendingWrite + static_cast<std::size_t>(kLongestMessage)});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  char* at = data_.get() + size_;
  size_ += n;
  return at;
}

void SectionAppender::Gathered::dropFront(std::size_t n) {
  n = std::min(n, size_);
  std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
}

bool SectionAppender::begin(const MessageHeader& header) {
  if (!file_) return false;
  if (open_) dropUnfinished();
  if (failed_) return false;
  current_ = header;
  headerOffset_ = end_;
  bodyLength_ = 0;
  pending_.append(current_.bytes.data(), kMessageHeaderSize);
  open_ = true;
  yieldIfAny(mt_);
  return true;
}

bool SectionAppender::body(std::string_view bytes) {
  if (!open_) return false;
  pending_.append(bytes.data(), bytes.size());
  bodyLength_ += bytes.size();
  yieldIfAny(mt_);
  return true;
}

bool SectionAppender::end() {
  if (!open_) return false;
  if (bodyLength_ > 0xFFFF) {
    // The 16-bit body length cannot describe this body; a stored length that
    // disagrees with the next-message offset would break every later walk.
    dropUnfinished();
    return false;
  }
  complete(static_cast<int64_t>(bodyLength_));
  std::memcpy(pending_.data() + (headerOffset_ - pendingStart_), current_.bytes.data(), kMessageHeaderSize);
  settle(true);
  return pending_.size() < kPendingWrite || writePending();
}

bool SectionAppender::append(const MessageHeader& header, std::string_view bytes) {
  if (bytes.size() > 0xFFFF) return false;
  return begin(header) && body(bytes) && end();
}

// Number, body length and next-message offset of the message at headerOffset_.
void SectionAppender::complete(int64_t bodyLength) {
  current_.setNumber(header_.highest + 1);
  current_.setBodyLength(static_cast<uint16_t>(bodyLength));
  current_.setNextOffset(
      static_cast<int32_t>(headerOffset_ + static_cast<int64_t>(kMessageHeaderSize) + bodyLength));
}

// After the last write of a message: counted, and the next one goes after
// it; or cut off again when the write failed.
bool SectionAppender::settle(bool written) {
  yieldIfAny(mt_);
  if (!written) {
    fail();
    dropUnfinished();
    return false;
  }
  open_ = false;
  end_ = headerOffset_ + static_cast<int64_t>(kMessageHeaderSize) + current_.bodyLength();
  ++header_.highest;
  ++header_.count;
  return true;
}

// The whole messages gathered go to the file in one write (the one begun,
// if any, stays gathered).
bool SectionAppender::writePending() {
  const std::size_t whole =
      open_ ? static_cast<std::size_t>(headerOffset_ - pendingStart_) : pending_.size();
  if (whole == 0 || failed_) return !failed_;
  if (beforeFirstWrite_) {
    const bool ready = beforeFirstWrite_();
    beforeFirstWrite_ = nullptr;
    if (!ready) {
      fail(FileError::Other);
      return false;
    }
  }
  if (!file_->seek(pendingStart_) || !file_->write(pending_.data(), whole)) {
    fail();
    return false;
  }
  pending_.dropFront(whole);
  pendingStart_ += static_cast<int64_t>(whole);
  sinceWriteBack_ += static_cast<int64_t>(whole);
  if (sinceWriteBack_ >= kWriteBackStep) {
    sinceWriteBack_ = 0;
    if (!file_->startWriteBack()) {
      fail();
      return false;
    }
  }
  return true;
}

void SectionAppender::fail(FileError why) {
  if (!failed_) error_ = why != FileError::None ? why : file_->error();
  failed_ = true;
}

void SectionAppender::dropUnfinished() {
  // A message begun and never ended (its body too long, or the program is
  // leaving) is dropped, so the file ends with the last complete message.
  if (headerOffset_ >= pendingStart_) {
    pending_.shrink(static_cast<std::size_t>(headerOffset_ - pendingStart_));
  } else {
    file_->truncate(headerOffset_);
    pending_.shrink(0);
    pendingStart_ = headerOffset_;
  }
  end_ = headerOffset_;
  open_ = false;
}

bool SectionAppender::close(bool durable) {
  if (!file_) return true;
  if (open_) dropUnfinished();
  bool ok = writePending() && writeSectionHeader(*file_, header_) &&
            (durable ? file_->sync() : file_->flush());
  if (!ok) {
    fail();
    restoreOpened();
  }
  pending_.shrink(0);
  yieldIfAny(mt_);
  ok = file_->close() && ok;
  file_.reset();
  return ok;
}

bool SectionAppender::restoreOpened() {
  header_ = openedHeader_;
  end_ = openedEnd_;
  return file_->truncate(openedEnd_) && writeSectionHeader(*file_, openedHeader_) &&
         file_->flush();
}

}  // namespace kq
