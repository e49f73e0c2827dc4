#pragma once
// Reading packed messages out of an inbound packet through the packet
// buffer: refill, the search for the next message type word and the parse
// of the fixed fields, the four texts and the AREA line.
#include <array>
#include <cstdint>
#include <string>

#include "common/section.h"
#include "mailproc/context.h"

namespace kq::mail {

// What the parse gives the tosser: the message header as it will be stored
// (number, next-message offset and body length still 0), the echo tag and
// where the body copy starts.
struct ParsedMessage {
  MessageHeader header;
  std::string echoTag;    // upper case, empty without an AREA line
  int32_t textPosition = 0;
  int32_t textEnd = 0;    // the NUL that ends the text, or the end of the data
};

enum class ParseResult {
  Parsed,
  // The message runs past the end of a full buffer load and does not start at
  // its front: the position is back on its type word so that the next refill
  // moves it to the front.
  NeedsRefill,
  // The end of the packet came before the message's texts were complete; the
  // position is at the end of the data.
  Cut,
};

class PacketReader {
 public:
  PacketReader(MailContext& ctx, File& packet) : ctx_(ctx), buffer_(ctx.buffer), packet_(packet) {}

  // Start of a packet: fill count 65,515, position 0, so that the first refill
  // reads a full buffer.
  void reset();
  // Loads more of the packet when the last read filled the buffer, keeping the
  // unread rest; reports whether there is anything left to examine. A full
  // load is read on where it lies until its end is reached or a message runs
  // past it; only then is the unread rest moved to the front, so that the
  // move costs once per load rather than once per message.
  bool refill();
  // Searches for bytes 02 00 below the fill count; on success the position is
  // at the 00.
  bool findNext();
  ParseResult parse(ParsedMessage& out);

  const uint8_t* data() const { return buffer_.data(); }
  int32_t fill() const { return buffer_.fill; }
  int32_t position() const { return buffer_.position; }
  void setPosition(int32_t p) { buffer_.position = p; }

 private:
  // The entry time text, made again only when the clock's second changes:
  // turning the time into local time costs a look at the zone each time.
  const std::array<char, 26>& entryTime();

  MailContext& ctx_;
  PacketBuffer& buffer_;
  File& packet_;
  bool moveNeeded_ = true;
  int64_t stampSecond_ = -1;
  std::array<char, 26> stamp_{};
};

}  // namespace kq::mail
