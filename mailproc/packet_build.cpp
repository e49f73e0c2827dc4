/*
 * Appends the parts of a packet to a growing byte string. buildPacket sets their order: the header
 * once, each message in turn, then the closing word. Text made by echoText or netText becomes a
 * message's text field, and its NUL is added only when the message is packed.
 */
#include "mailproc/packet_build.h"

namespace kq::mail {

namespace {

void putWord(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// An empty text still costs its NUL, which keeps the fields after it in step. A NUL inside the
// text would end the field early for a reader.
void putText(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

}  // namespace

std::string echoText(std::string_view tag, const std::vector<std::string>& lines) {
  std::string text = "AREA:";
  text.append(tag);
  text.push_back('\r');
  return text + netText(lines);
}

std::string netText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text.push_back('\r');
  }
  return text;
}

// PacketReader::parse expects this order. Texts are neither cut nor padded here.
void appendPackedMessage(std::string& out, const PackedMessage& m) {
  putWord(out, 2);
  putWord(out, m.origNode);
  putWord(out, m.destNode);
  putWord(out, m.origNet);
  putWord(out, m.destNet);
  putWord(out, m.attributes);
  putWord(out, m.cost);
  putText(out, m.date);
  putText(out, m.to);
  putText(out, m.from);
  putText(out, m.subject);
  putText(out, m.text);
}

void appendPacketHeader(std::string& out, const PacketHeader& header) {
  auto bytes = header.encode();
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Zero stands where the next message's type word 2 would be.
void appendClosingWord(std::string& out) { putWord(out, 0); }

std::string buildPacket(const PacketHeader& header, const std::vector<PackedMessage>& messages) {
  std::string out;
  appendPacketHeader(out, header);
  for (const auto& m : messages) appendPackedMessage(out, m);
  appendClosingWord(out);
  return out;
}

PacketHeader samplePacketHeader(uint16_t origNet, uint16_t origNode, uint16_t destNet,
                                uint16_t destNode) {
  PacketHeader h;
  h.origNet = origNet;
  h.origNode = origNode;
  h.destNet = destNet;
  h.destNode = destNode;
  h.year = 1991;
  // Zero-based month: 4 is May.
  h.month = 4;
  h.day = 21;
  h.hour = 14;
  h.minute = 3;
  h.second = 7;
  h.baud = 2400;
  h.packetType = 2;
  return h;
}

}  // namespace kq::mail
