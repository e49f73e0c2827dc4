#pragma once
// Builds type 2 packets byte by byte: the 58-byte packet header, packed
// messages, the closing zero word. Used to make the sample board's inbound
// mail, test fixtures and the benchmark's load. Fields are written exactly as
// given, so a test can also build damaged packets (no NUL, oversized fields).
#include <cstdint>
#include <string>
#include <string_view>

#include "mailproc/packet.h"

namespace kq::tools {

struct PackedMessage {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  uint16_t attributes = 0, cost = 0;
  std::string date = "21 May 91  14:03:07";  // FTS-0001: 19 characters and a NUL
  std::string to, from, subject;
  std::string text;  // the message text, CR-ended lines, "AREA:TAG\r" first for echo mail
};

// Appends the packed message (type word, six words, four NUL-terminated
// texts and the NUL-terminated text).
void appendMessage(std::string& out, const PackedMessage& m);

// The header's 58 bytes.
std::string headerBytes(const mail::PacketHeader& h);

// A whole packet: header, messages, closing zero word.
template <typename Messages>
std::string packetBytes(const mail::PacketHeader& h, const Messages& messages) {
  std::string out = headerBytes(h);
  for (const PackedMessage& m : messages) appendMessage(out, m);
  out.append(2, '\0');
  return out;
}

// Little-endian word.
void put16(std::string& out, uint16_t v);

}  // namespace kq::tools
