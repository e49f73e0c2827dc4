#pragma once
// Message section files SECnn: an 8-byte section header (highest message
// number, message count) followed by messages, each a 256-byte message
// header and its body (lines ended by a single CR). One definition of the
// layout shared by every program.
#include <array>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/multitasker.h"
#include "platform/host.h"

namespace kq {

constexpr std::size_t kSectionHeaderSize = 8;
constexpr std::size_t kMessageHeaderSize = 256;
constexpr int64_t kFirstMessageOffset = 8;

// Attribute bits (FTS-0001 numbering).
constexpr uint16_t kAttrPrivate = 0x0001;
constexpr uint16_t kAttrReceived = 0x0004;
constexpr uint16_t kAttrSent = 0x0008;
constexpr uint16_t kAttrKillSent = 0x0080;
constexpr uint16_t kAttrExported = kAttrReceived | kAttrSent;  // 0x000C

struct SectionHeader {
  int32_t highest = 0;  // number of the last message stored
  int32_t count = 0;    // messages held in the file
};

// The 256-byte message header, kept as its bytes so that fields this suite
// does not interpret are copied unchanged.
class MessageHeader {
 public:
  // Field offsets.
  static constexpr std::size_t kNumber = 0, kSenderRef = 4, kRecipientRef = 6, kEntryTime = 8,
                               kPrivate = 36, kReceivedFlag = 45, kFlagged = 54, kDeleted = 55,
                               kSubject = 56, kFrom = 128, kTo = 164, kDestNet = 200,
                               kDestNode = 202, kNextOffset = 204, kBodyLength = 212,
                               kAttributes = 214, kOrigNet = 216, kOrigNode = 218, kCost = 220,
                               kPacketDate = 222;
  static constexpr std::size_t kEntryTimeWidth = 26, kSubjectWidth = 72, kNameWidth = 36,
                               kPacketDateWidth = 34;

  std::array<uint8_t, kMessageHeaderSize> bytes{};

  void clear() { bytes.fill(0); }

  int32_t number() const { return get32(kNumber); }
  void setNumber(int32_t v) { set32(kNumber, v); }
  uint16_t senderRef() const { return get16(kSenderRef); }
  uint16_t recipientRef() const { return get16(kRecipientRef); }
  std::string entryTime() const { return text(kEntryTime, kEntryTimeWidth); }
  // The 26 bytes as given (24 characters, LF, NUL).
  void setEntryTime(const std::array<char, 26>& field);
  bool privateFlag() const { return bytes[kPrivate] != 0; }
  void setPrivateFlag(bool v) { bytes[kPrivate] = v ? 1 : 0; }
  uint8_t receivedFlag() const { return bytes[kReceivedFlag]; }
  bool flagged() const { return bytes[kFlagged] != 0; }
  void setFlagged(bool v) { bytes[kFlagged] = v ? 1 : 0; }
  bool deleted() const { return bytes[kDeleted] != 0; }
  void setDeleted(bool v) { bytes[kDeleted] = v ? 1 : 0; }
  std::string subject() const { return text(kSubject, kSubjectWidth); }
  void setSubject(std::string_view s) { setText(kSubject, kSubjectWidth, s); }
  std::string from() const { return text(kFrom, kNameWidth); }
  void setFrom(std::string_view s) { setText(kFrom, kNameWidth, s); }
  std::string to() const { return text(kTo, kNameWidth); }
  void setTo(std::string_view s) { setText(kTo, kNameWidth, s); }
  uint16_t destNet() const { return get16(kDestNet); }
  void setDestNet(uint16_t v) { set16(kDestNet, v); }
  uint16_t destNode() const { return get16(kDestNode); }
  void setDestNode(uint16_t v) { set16(kDestNode, v); }
  int32_t nextOffset() const { return get32(kNextOffset); }
  void setNextOffset(int32_t v) { set32(kNextOffset, v); }
  uint16_t bodyLength() const { return get16(kBodyLength); }
  void setBodyLength(uint16_t v) { set16(kBodyLength, v); }
  uint16_t attributes() const { return get16(kAttributes); }
  void setAttributes(uint16_t v) { set16(kAttributes, v); }
  uint16_t origNet() const { return get16(kOrigNet); }
  void setOrigNet(uint16_t v) { set16(kOrigNet, v); }
  uint16_t origNode() const { return get16(kOrigNode); }
  void setOrigNode(uint16_t v) { set16(kOrigNode, v); }
  uint16_t cost() const { return get16(kCost); }
  void setCost(uint16_t v) { set16(kCost, v); }
  std::string packetDate() const { return text(kPacketDate, kPacketDateWidth); }
  void setPacketDate(std::string_view s) { setText(kPacketDate, kPacketDateWidth, s); }

  uint16_t get16(std::size_t at) const;
  void set16(std::size_t at, uint16_t v);
  int32_t get32(std::size_t at) const;
  void set32(std::size_t at, int32_t v);
  // A NUL-terminated text inside a field of `width` bytes (at most width - 1
  // characters are stored; the rest of the field is zero).
  std::string text(std::size_t at, std::size_t width) const;
  void setText(std::size_t at, std::size_t width, std::string_view s);
};

// "%sSEC%02d" or "%sSEC%02d.TMP".
std::string sectionFileName(std::string_view prefix, int section, bool temporary = false);

// The entry time: "Tue May 21 14:03:07 1991" (24 characters, English names).
std::string entryTimeText(const DateTime& t);
// The 26-byte field: the 24 characters, a line feed and a NUL.
std::array<char, 26> entryTimeField(const DateTime& t);

enum class SectionOpen {
  Existing,        // an existing file only
  CreateIfMissing, // the appenders' variant
  CreateEmpty,     // KQREPACK's temporary file: created, or emptied once it is ours
};

// Opens a section file (or KQREPACK's temporary file) for reading and writing
// with other programs denied reading and writing. While another program
// holds it: prints "Waiting 10 Seconds for Access to %s\n", waits 10 seconds
// (yielding) and tries again, without limit. Any other failure returns the
// error (nullptr file) for the caller to handle. A caller that holds other
// files and must not wait while it holds them asks with `waitWhileHeld`
// false: a held file then fails at once with FileError::AccessDenied.
OpenResult openExclusive(Host& host, Multitasker& mt, std::string_view name, SectionOpen how,
                         bool waitWhileHeld = true);

// Section header at offset 0 with the short-read rules: a file that ends
// inside the first field gives 0, 0; one that ends inside the second gives
// count 0. A read the host fails is no short file: nullopt (file.error()
// tells why), and nothing may be written on the strength of it.
std::optional<SectionHeader> readSectionHeader(File& file);
bool writeSectionHeader(File& file, const SectionHeader& header);

enum class HeaderRead {
  Whole,   // all 256 bytes
  Short,   // the file ends inside the header (or before it)
  Failed,  // the host failed the read
};
// Reads the 256-byte header at the current position.
HeaderRead readMessageHeader(File& file, MessageHeader& header);
bool writeMessageHeader(File& file, const MessageHeader& header);

// Writes a header back at `headerOffset` and returns to the position it was
// called at (the scanner's "mark sent").
bool rewriteHeaderInPlace(File& file, int64_t headerOffset, const MessageHeader& header);

// The messages of a section file as far as they are whole: from offset 8,
// each header whole and its body length agreeing with its next-message
// offset, which lies inside the file.
struct SectionWalk {
  int64_t end = kFirstMessageOffset;  // after the last whole message
  int32_t count = 0;
  int32_t highest = 0;  // the highest number among them (0 when none)
  FileError error;      // a read the host failed ends the walk
};
SectionWalk walkSection(File& file, int64_t length);

// Copies bytes [from, to) of a section file into a side file beside it,
// "%s.D00" to "%s.D99" (the first free one, never a name the board or the
// suite reads as a section), and puts it on disk, name and all; `sideName`
// receives its name. On a failure the side file is removed and the reason
// returned.
FileError keepInSideFile(Host& host, File& section, const std::string& sectionName, int64_t from,
                         int64_t to, std::string& sideName);

// How an appender left a section file when it closed it. A later visit that
// finds the file just so takes its end as whole without looking at it.
struct SectionEnd {
  int64_t length = -1;
  SectionHeader header;
};

// An appender's hold on one section file: opened exclusively (created when
// missing, a fresh zero header written into a file shorter than 8 bytes),
// the section header kept in memory and raised for every appended message,
// and written back at offset 0 when the file is closed, also when the
// program leaves early (the destructor closes). A message begun but not
// ended when the file is closed is cut off again, so the file always ends
// with a complete message. A section that ends in a partial message (a
// writer died in it) has that tail moved to a side file first, and one
// whose highest message number cannot be right (below its messages',
// negative, or the largest there is) numbers on from its messages; each
// with a line on stderr. Yields after each of its file operations.
//
// Appended messages are gathered whole in memory and go to the file in
// pieces of 64 KB or more, one write each; every few megabytes the host is
// asked to begin putting them on disk, so that the sync of a durable close
// has little left to wait for.
class SectionAppender {
 public:
  // Opens as described; nullptr with the error when the open fails for
  // another reason than a held file (a damaged section it cannot set right
  // gives FileError::Other, after a line on stderr saying why). With
  // `waitWhileHeld` false a held file is not waited for: nullptr with
  // FileError::AccessDenied.
  static std::unique_ptr<SectionAppender> open(Host& host, Multitasker& mt,
                                               std::string_view name, FileError* error,
                                               const SectionEnd* known = nullptr,
                                               bool waitWhileHeld = true);
  ~SectionAppender();

  const std::string& name() const { return name_; }
  const SectionHeader& header() const { return header_; }
  // The file's length with the messages not yet written: where the next
  // message goes. Kept as messages are appended rather than asked of the
  // file each time (nobody else writes while the file is held).
  int64_t fileLength() const { return end_; }

  // Called once, before the first appended bytes of this visit go to the
  // file (the tosser puts its journal on disk there); when it returns
  // false, nothing is written and the write counts as failed.
  void beforeFirstWrite(std::function<bool()> hook) { beforeFirstWrite_ = std::move(hook); }

  // Appends one whole message by begin, body and end: the header goes out
  // first as a placeholder and is written again, complete, after its body.
  // A body longer than the 16-bit body length can describe is not stored
  // (false).
  bool append(const MessageHeader& header, std::string_view body);
  // The same for a body that `build` makes in the memory it is given (room
  // for 65,535 bytes), returning its length: made where it is gathered for
  // the file, without a copy of its own.
  template <class Build>
  bool appendBuilt(const MessageHeader& header, Build&& build) {
    if (!begin(header)) return false;
    char* at = pending_.extend(kBodyRoom);
    const std::size_t length = build(at);
    pending_.shrink(pending_.size() - (kBodyRoom - length));
    bodyLength_ = length;
    return end();
  }

  // Starts a message at the end of the file: writes the header as given
  // (number, next offset and body length as placeholders).
  bool begin(const MessageHeader& header);
  // Appends body bytes of the message begun.
  bool body(std::string_view bytes);
  // Numbers the message (highest + 1), fills body length and next-message
  // offset, writes its header again and counts it. A body longer than the
  // 16-bit body length can describe is not stored (cut off, false).
  bool end();

  // Writes the section header back and closes; false on a write failure.
  // After any failed write of this visit (a full disk, say) the file goes
  // back to what it was when it was opened, header included: buffered data
  // may have been lost anywhere since, and a header counting messages that
  // never reached the file would break every reader of the section. With
  // `durable`, messages and header are put on stable storage before the
  // file is closed (a failed sync counts as a failed write).
  bool close(bool durable = false);
  // Why the first write of this visit that failed failed (None when none has).
  FileError error() const { return error_; }
  // The file as it is now: its length and the header it gets at close.
  SectionEnd leftAs() const { return {end_, header_}; }

 private:
  SectionAppender(Multitasker& mt, std::string name, std::unique_ptr<File> file);
  Multitasker& mt_;
  std::string name_;
  std::unique_ptr<File> file_;
  SectionHeader header_;
  MessageHeader current_;
  int64_t headerOffset_ = 0;
  int64_t end_ = 0;
  uint64_t bodyLength_ = 0;
  bool open_ = false;  // a message begun and not yet ended
  bool failed_ = false;  // a write of this visit failed
  FileError error_;
  int64_t openedEnd_ = 0;
  SectionHeader openedHeader_;
  static constexpr std::size_t kBodyRoom = 0xFFFF;
  // Bytes gathered for the file, grown as needed and never cleared.
  class Gathered {
   public:
    std::size_t size() const { return size_; }
    char* data() { return data_.get(); }
    // Room for n more bytes at the end, which the caller fills.
    char* extend(std::size_t n);
    void append(const void* bytes, std::size_t n) {
      if (n > 0) std::memcpy(extend(n), bytes, n);
    }
    void shrink(std::size_t n) { size_ = std::min(size_, n); }
    void dropFront(std::size_t n);

   private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0, capacity_ = 0;
  };
  // Whole messages (and the one begun) not yet written, which belong at
  // pendingStart_; and how much was written since the host was last asked
  // to put it on disk.
  Gathered pending_;
  int64_t pendingStart_ = 0;
  int64_t sinceWriteBack_ = 0;
  std::function<bool()> beforeFirstWrite_;
  bool restoreOpened();
  void fail(FileError why = FileError::None);
  bool findAppendPoint(Host& host, int64_t& length, FileError& why);
  void dropUnfinished();
  void complete(int64_t bodyLength);
  bool settle(bool written);
  bool writePending();
};

}  // namespace kq
