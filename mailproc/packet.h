/*
 * Converts between a struct of header fields and the 58 bytes that open a packet, byte by byte, so
 * neither struct padding nor the machine's byte order reaches the packet. encode and decode hold
 * the same offsets, and a field moved in one must move in the other. ownPacketHeader fills a
 * struct from addresses and a time, ready for encode.
 */
#pragma once
// The 58-byte header of a type 2 packet, used in both directions.
#include <array>
#include <cstdint>

#include "platform/clock.h"

namespace kq::mail {

constexpr std::size_t kPacketHeaderSize = 58;

struct PacketHeader {
  uint16_t origNode = 0, destNode = 0;
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t baud = 0, packetType = 2;
  uint16_t origNet = 0, destNet = 0;
  uint8_t productCode = 0, serialNumber = 0;
  std::array<uint8_t, 8> password{};
  uint16_t origZone = 0, destZone = 0;
  std::array<uint8_t, 20> fill{};

  // Words go low byte first: baud 2400 is 0x0960, so byte 16 becomes 0x60 and byte 17 0x09. The
  // fill ends at 38 + 20 = 58, exactly the array's size.
  std::array<uint8_t, kPacketHeaderSize> encode() const {
    std::array<uint8_t, kPacketHeaderSize> b{};
    auto put = [&b](std::size_t at, uint16_t v) {
      b[at] = static_cast<uint8_t>(v);
      b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(0, origNode); put(2, destNode); put(4, year); put(6, month); put(8, day);
    put(10, hour); put(12, minute); put(14, second); put(16, baud); put(18, packetType);
    put(20, origNet); put(22, destNet);
    b[24] = productCode; b[25] = serialNumber;
    for (std::size_t i = 0; i < 8; ++i) b[26 + i] = password[i];
    put(34, origZone); put(36, destZone);
    for (std::size_t i = 0; i < 20; ++i) b[38 + i] = fill[i];
    return b;
  }

  // Reads 58 bytes from b without a length check, so the caller must have that many. No value is
  // judged, packetType included.
  static PacketHeader decode(const uint8_t* b) {
    auto get = [b](std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
    PacketHeader h;
    h.origNode = get(0); h.destNode = get(2); h.year = get(4); h.month = get(6); h.day = get(8);
    h.hour = get(10); h.minute = get(12); h.second = get(14); h.baud = get(16);
    h.packetType = get(18); h.origNet = get(20); h.destNet = get(22);
    h.productCode = b[24]; h.serialNumber = b[25];
    for (std::size_t i = 0; i < 8; ++i) h.password[i] = b[26 + i];
    h.origZone = get(34); h.destZone = get(36);
    for (std::size_t i = 0; i < 20; ++i) h.fill[i] = b[38 + i];
    return h;
  }
};

// The header of a packet this system makes: type 2, from the own address to
// the destination, stamped with the local time `t` (month 0 to 11).
inline PacketHeader ownPacketHeader(uint16_t origNet, uint16_t origNode, uint16_t destNet,
                                    uint16_t destNode, uint16_t baud, const DateTime& t) {
  PacketHeader h;
  h.origNet = origNet;
  h.origNode = origNode;
  h.destNet = destNet;
  h.destNode = destNode;
  h.year = static_cast<uint16_t>(t.year);
  // Stays zero-based, so May is written as 4.
  h.month = static_cast<uint16_t>(t.month);
  h.day = static_cast<uint16_t>(t.day);
  h.hour = static_cast<uint16_t>(t.hour);
  h.minute = static_cast<uint16_t>(t.minute);
  h.second = static_cast<uint16_t>(t.second);
  h.baud = baud;
  h.packetType = 2;
  // Password, zones, product code, serial number and fill keep their zero defaults.
  return h;
}

}  // namespace kq::mail
