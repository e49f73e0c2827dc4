#pragma once
// Building packet bytes from messages: the type 2 packet as a mailer hands it
// over (58-byte header, packed messages, closing zero word). Used by the tests,
// the benchmark's packet generator and the fuzzer's seeds, and by anything that
// needs to hand-make a packet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mailproc/packet.h"

namespace kq::mail {

// One packed message as it travels in a packet.
struct PackedMessage {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  uint16_t attributes = 0, cost = 0;
  std::string date = "21 May 91  14:03:07";  // 19 characters and the NUL: 20 bytes
  std::string to, from, subject;
  // The message text without its closing NUL: lines ended by CR, an echo
  // message's first line "AREA:TAG".
  std::string text;
};

// "AREA:<tag>\r" followed by each line and a CR.
std::string echoText(std::string_view tag, const std::vector<std::string>& lines);
// Each line followed by a CR (net mail: no AREA line).
std::string netText(const std::vector<std::string>& lines);

// The packed message's bytes: type word 2, the six words, the four
// NUL-terminated texts and the NUL-terminated message text.
void appendPackedMessage(std::string& out, const PackedMessage& message);
void appendPacketHeader(std::string& out, const PacketHeader& header);
// The two zero bytes that close a packet.
void appendClosingWord(std::string& out);

// A whole packet: header, messages, closing word.
std::string buildPacket(const PacketHeader& header, const std::vector<PackedMessage>& messages);

// A header with the usual fields filled: from origNet/origNode to
// destNet/destNode, assembled 21 May 1991 14:03:07, type 2.
PacketHeader samplePacketHeader(uint16_t origNet, uint16_t origNode, uint16_t destNet,
                                uint16_t destNode);

}  // namespace kq::mail
