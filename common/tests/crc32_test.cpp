/*
 * Compares crc32() with a slow loop that works bit by bit, on random strings of 0 to 2999 bytes
 * from a fixed seed, so a failing round comes back on the next run.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kq {
namespace {

// The bit-at-a-time definition the tables stand for.
uint32_t slowCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, AgreesWithTheDefinitionWholeAndInPieces) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(""), 0u);
  std::mt19937 rng(32);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 3000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::size_t cut = bytes.empty() ? 0 : rng() % bytes.size();
    ASSERT_EQ(crc32(bytes), slowCrc32(bytes)) << bytes.size();
    // The second argument carries the checksum of the bytes before the cut into the rest.
    ASSERT_EQ(crc32(std::string_view(bytes).substr(cut), crc32(std::string_view(bytes).substr(0, cut))),
              crc32(bytes));
  }
}

}  // namespace
}  // namespace kq
