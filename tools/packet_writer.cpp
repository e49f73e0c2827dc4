/*
 * Appends packet parts to the end of a growing string, low byte first for words, so a packet is
 * built by calls in file order: header, then messages.
 */
#include "tools/packet_writer.h"

namespace kq::tools {

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void appendMessage(std::string& out, const PackedMessage& m) {
  put16(out, 2);
  // The order of this list is the order on the wire; 0x0181 goes out as 81 01.
  for (uint16_t w : {m.origNode, m.destNode, m.origNet, m.destNet, m.attributes, m.cost})
    put16(out, w);
  for (std::string_view s : {std::string_view(m.date), std::string_view(m.to),
                             std::string_view(m.from), std::string_view(m.subject),
                             std::string_view(m.text)}) {
    out.append(s);
    out.push_back('\0');
  }
}

std::string headerBytes(const mail::PacketHeader& h) {
  auto bytes = h.encode();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace kq::tools
