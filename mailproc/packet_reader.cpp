#include "mailproc/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "common/lines.h"

namespace kq::mail {

namespace {

constexpr int32_t kFull = static_cast<int32_t>(PacketBuffer::kSize);
constexpr std::size_t kFieldRead = 79;  // longest text the reader takes for one field
constexpr std::size_t kTagLimit = 72;

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool startsWithArea(const std::string& s) { return s.size() >= 5 && s.compare(0, 5, "AREA:") == 0; }

}  // namespace

void PacketReader::reset() {
  buffer_.fill = kFull;
  buffer_.position = 0;
  moveNeeded_ = true;
}

bool PacketReader::refill() {
  if (buffer_.fill == kFull) {
    if (!moveNeeded_ && buffer_.position < kFull - 1) return true;
    moveNeeded_ = false;
    uint8_t* d = buffer_.data();
    std::size_t want;
    if (buffer_.position > 0 && buffer_.position < kFull) {
      std::memmove(d, d + buffer_.position, static_cast<std::size_t>(kFull - buffer_.position));
      buffer_.fill = kFull - buffer_.position;
      want = static_cast<std::size_t>(buffer_.position);
    } else {
      buffer_.fill = 0;
      want = PacketBuffer::kSize;
    }
    // A short read means the end of the packet is now in the buffer.
    while (want > 0) {
      int64_t n = packet_.read(d + buffer_.fill, want);
      if (n <= 0) break;
      buffer_.fill += static_cast<int32_t>(n);
      want -= static_cast<std::size_t>(n);
    }
    buffer_.position = 0;
    ctx_.yield();
    return true;
  }
  return buffer_.position < buffer_.fill;
}

const std::array<char, 26>& PacketReader::entryTime() {
  const int64_t now = ctx_.host.clock.now();
  if (now != stampSecond_) {
    stamp_ = entryTimeField(ctx_.host.clock.local(now));
    stampSecond_ = now;
  }
  return stamp_;
}

bool PacketReader::findNext() {
  const uint8_t* d = buffer_.data();
  const int32_t fill = buffer_.fill;
  for (int32_t i = buffer_.position; i + 1 < fill; ++i) {
    if (d[i] == 0x02 && d[i + 1] == 0x00) {
      buffer_.position = i + 1;
      return true;
    }
  }
  // A type word may straddle the end of a full load: keep its first byte for
  // the next refill to move to the front.
  if (fill == kFull && buffer_.position < fill && d[fill - 1] == 0x02)
    buffer_.position = fill - 1;
  else
    buffer_.position = fill;
  return false;
}

ParseResult PacketReader::parse(ParsedMessage& out) {
  const uint8_t* d = buffer_.data();
  const int32_t fill = buffer_.fill;
  const int32_t start = buffer_.position - 1;  // the type word's first byte
  int32_t i = buffer_.position + 1;

  auto cut = [&] {
    if (fill == kFull && start > 0) {
      buffer_.position = start;
      moveNeeded_ = true;
      return ParseResult::NeedsRefill;
    }
    buffer_.position = fill;
    return ParseResult::Cut;
  };

  if (i + 12 > fill) return cut();
  MessageHeader& h = out.header;
  h.clear();
  h.setOrigNode(word(d + i));
  h.setDestNode(word(d + i + 2));
  h.setOrigNet(word(d + i + 4));
  h.setDestNet(word(d + i + 6));
  const uint16_t attributes = word(d + i + 8);
  h.setAttributes(static_cast<uint16_t>((attributes & ~kAttrKillSent) | kAttrExported));
  h.setPrivateFlag((attributes & kAttrPrivate) != 0);
  h.setCost(word(d + i + 10));
  h.setEntryTime(entryTime());
  i += 12;

  // One text field: at most 79 characters up to a terminator, then one byte
  // passed over as the terminator (the 80th character when there was none).
  auto field = [&](std::size_t keep, bool stopAtCr, std::string& value) {
    const int32_t from = i;
    const int32_t limit = std::min<int32_t>(fill, from + static_cast<int32_t>(kFieldRead));
    while (i < limit && d[i] != 0 && !(stopAtCr && d[i] == '\r')) ++i;
    value.assign(reinterpret_cast<const char*>(d + from),
                 std::min<std::size_t>(static_cast<std::size_t>(i - from), keep));
    if (i >= fill) return false;
    ++i;
    return true;
  };

  std::string date, to, from, subject;
  while (i < fill && d[i] == 0) ++i;
  if (!field(33, false, date) || !field(35, true, to) || !field(35, true, from) ||
      !field(71, true, subject))
    return cut();
  h.setPacketDate(date);
  h.setTo(toUpper(to));
  h.setFrom(toUpper(from));
  h.setSubject(subject);

  // The first line of the text, 0x01 bytes dropped, tells the echo tag.
  const int32_t textStart = i;
  std::string collected;
  bool area = false;
  int32_t j = i;
  while (j < fill && d[j] != '\r' && d[j] != 0 && collected.size() < kTagLimit) {
    const uint8_t c = d[j++];
    if (c == 0x01) continue;
    collected.push_back(static_cast<char>(c));
    if (startsWithArea(collected)) {
      collected.clear();
      while (j < fill && d[j] == ' ') ++j;
      area = true;
    }
  }
  out.echoTag = area ? toUpper(collected) : std::string();
  out.textPosition = area ? j : textStart;

  const void* nul = std::memchr(d + out.textPosition, 0, static_cast<std::size_t>(fill - out.textPosition));
  if (nul == nullptr) {
    if (fill == kFull && start > 0) {
      buffer_.position = start;
      moveNeeded_ = true;
      return ParseResult::NeedsRefill;
    }
    out.textEnd = fill;  // the text runs to the end of the data
  } else {
    out.textEnd = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - d);
  }
  buffer_.position = out.textPosition;
  return ParseResult::Parsed;
}

}  // namespace kq::mail
