#pragma once
// CRC-32 (the polynomial of zip and of the TIC files' CRC lines), kept
// running over pieces: crc32(b, crc32(a)) == crc32(a + b).
#include <cstdint>
#include <string_view>

namespace kq {

uint32_t crc32(std::string_view bytes, uint32_t crc = 0);

}  // namespace kq
