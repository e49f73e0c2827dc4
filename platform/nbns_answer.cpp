/*
 * Encodes a 16-byte NetBIOS name for a name service packet and parses an answer packet into its
 * header fields and first answer record. parseNbnsAnswer() moves one Reader through the packet,
 * reading the questions only to get past them. Reader's read methods check no bounds, so a has()
 * must come before the reads it covers. A malformed packet gives nullopt and, if the caller passed
 * a string, the reason.
 */
#include "platform/nbns_answer.h"

namespace kq {

namespace {

constexpr std::size_t kMaxNameLength = 255;  // labels and their length bytes
constexpr int kMaxPointers = 8;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> p) : p_(p) {}
  // Testing the position first keeps the subtraction from wrapping, and no sum with n can
  // overflow.
  bool has(std::size_t n) const { return pos_ <= p_.size() && p_.size() - pos_ >= n; }
  uint8_t byte() { return p_[pos_++]; }
  uint16_t word() {
    const uint16_t v = static_cast<uint16_t>(p_[pos_] << 8 | p_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t dword() {
    // A statement of its own, because the operands of | have no fixed order and the high word must
    // be read first.
    const uint32_t hi = word();
    return hi << 16 | word();
  }
  std::size_t pos() const { return pos_; }
  void seek(std::size_t at) { pos_ = at; }
  std::span<const uint8_t> take(std::size_t n) {
    auto s = p_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> p_;
  std::size_t pos_ = 0;
};

std::optional<NbnsAnswer> refuse(std::string* why, const char* text) {
  if (why) *why = text;
  return std::nullopt;
}

// A name at the reader's position: the 32 letters decoded into `name`,
// labels after them as a scope; pointers only to earlier bytes. The reader
// ends after the name as it stands in the packet.
const char* readName(Reader& r, NetBiosName& name, bool& scoped) {
  // `resume` is where reading goes on after a name that used pointers; `length` adds up labels
  // across all jumps.
  std::size_t resume = 0, length = 0;
  int pointers = 0;
  bool first = true;
  scoped = false;
  for (;;) {
    if (!r.has(1)) return "a name runs past the end of the packet";
    const std::size_t at = r.pos();
    const uint8_t len = r.byte();
    if ((len & 0xC0) == 0xC0) {
      if (!r.has(1)) return "a name pointer runs past the end of the packet";
      // The low 6 bits and the next byte form the offset: C0h 0Ch points to byte 12.
      const std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | r.byte();
      // Pointing back does not rule out a loop, since the labels at the target can lead to the
      // same pointer again. The pointer count and the length limit end such a loop.
      if (target >= at || ++pointers > kMaxPointers) return "a name pointer does not point back";
      if (pointers == 1) resume = r.pos();
      r.seek(target);
      continue;
    }
    if (len & 0xC0) return "a name label has a reserved length form";
    if (len == 0) break;
    length += 1u + len;
    // The 1 added is the closing zero byte, which `length` leaves out.
    if (length + 1 > kMaxNameLength) return "a name is longer than 255 bytes";
    if (!r.has(len)) return "a name label runs past the end of the packet";
    auto label = r.take(len);
    if (first) {
      if (len != 32) return "a name is not 32 encoded letters";
      for (std::size_t i = 0; i < 16; ++i) {
        const uint8_t hi = label[2 * i], lo = label[2 * i + 1];
        if (hi < 'A' || hi > 'P' || lo < 'A' || lo > 'P') return "a name holds letters beyond 'P'";
        // Each letter carries four bits, high half first: "CA" gives 2 and 0, so 20h.
        name[i] = static_cast<uint8_t>((hi - 'A') << 4 | (lo - 'A'));
      }
      first = false;
    } else {
      // Only the presence of a scope is reported; its text is dropped.
      scoped = true;
    }
  }
  if (first) return "a name is empty";
  if (pointers) r.seek(resume);
  return nullptr;
}

}  // namespace

std::array<uint8_t, nbns::kEncodedNameSize> encodeNbnsName(const NetBiosName& name) {
  std::array<uint8_t, nbns::kEncodedNameSize> out{};
  out[0] = 32;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The reverse of the decoding in readName(): 41h becomes "EB".
    out[1 + 2 * i] = static_cast<uint8_t>('A' + (name[i] >> 4));
    out[2 + 2 * i] = static_cast<uint8_t>('A' + (name[i] & 0x0F));
  }
  out[33] = 0;  // no scope
  return out;
}

std::optional<NbnsAnswer> parseNbnsAnswer(std::span<const uint8_t> packet, std::string* why) {
  Reader r(packet);
  if (!r.has(nbns::kHeaderSize)) return refuse(why, "shorter than a name service header");
  NbnsAnswer a;
  a.id = r.word();
  const uint16_t flags = r.word();
  if (!(flags & nbns::kResponse)) return refuse(why, "a request, not an answer");
  // The mask drops the response bit left above the opcode: flags AD80h shift to 15h, giving opcode
  // 5.
  a.opcode = static_cast<uint8_t>(flags >> 11 & 0x0F);
  a.rcode = static_cast<uint8_t>(flags & 0x0F);
  a.authoritative = flags & nbns::kAuthoritative;
  const uint16_t questions = r.word(), answers = r.word();
  r.word();  // name server records
  r.word();  // additional records
  for (uint16_t q = 0; q < questions; ++q) {
    NetBiosName skipped{};
    bool scoped = false;
    if (const char* e = readName(r, skipped, scoped)) return refuse(why, e);
    if (!r.has(4)) return refuse(why, "a question runs past the end of the packet");
    r.take(4);
  }
  // An answer without records is still valid; the caller gets the header fields alone.
  if (answers == 0) return a;
  if (const char* e = readName(r, a.name, a.scoped)) return refuse(why, e);
  // Type, class, time to live and data length take 2 + 2 + 4 + 2 bytes.
  if (!r.has(10)) return refuse(why, "an answer record runs past the end of the packet");
  a.type = r.word();
  a.rrClass = r.word();
  a.ttl = r.dword();
  const uint16_t length = r.word();
  if (!r.has(length)) return refuse(why, "an answer's data run past the end of the packet");
  auto data = r.take(length);
  // Copied, so the result does not depend on the packet's buffer. Records after this one are not
  // read.
  a.data.assign(data.begin(), data.end());
  a.hasRecord = true;
  return a;
}

}  // namespace kq
