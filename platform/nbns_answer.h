#pragma once
// Name service packets of NetBIOS over TCP/IP (RFC 1001 and 1002): the
// first-level encoding of a name, and the answers of a name server taken
// apart. Answers come from the network: every length is checked against
// the packet, and anything that is not a well-formed answer is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/name_table.h"

namespace kq {

namespace nbns {
constexpr uint8_t kQuery = 0, kRegistration = 5, kRelease = 6, kWack = 7, kRefresh = 8;
constexpr uint16_t kTypeNb = 0x0020, kClassIn = 0x0001;
constexpr uint16_t kResponse = 0x8000, kAuthoritative = 0x0400, kRecursionDesired = 0x0100;
constexpr uint16_t kGroupFlag = 0x8000, kPNode = 0x2000;  // NB_FLAGS
constexpr std::size_t kHeaderSize = 12, kEncodedNameSize = 34;
}  // namespace nbns

// The 16 bytes of a name (15 characters and the suffix) encoded as one
// label of 32 letters 'A' to 'P', without a scope: 34 bytes.
std::array<uint8_t, nbns::kEncodedNameSize> encodeNbnsName(const NetBiosName& name);

struct NbnsAnswer {
  uint16_t id = 0;
  uint8_t opcode = 0;
  uint8_t rcode = 0;
  bool authoritative = false;
  // The first answer record, when there is one.
  bool hasRecord = false;
  NetBiosName name{};
  bool scoped = false;  // the name carries a scope after its 32 letters
  uint16_t type = 0, rrClass = 0;
  uint32_t ttl = 0;
  std::vector<uint8_t> data;
};

// An answer (the response bit set) with its first record; nullopt, and the
// reason in `why`, for anything else.
std::optional<NbnsAnswer> parseNbnsAnswer(std::span<const uint8_t> packet, std::string* why = nullptr);

}  // namespace kq
