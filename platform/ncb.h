#pragma once
// The network control block of the IBM NetBIOS interface (INT 5Ch, ES:BX):
// 64 bytes, the fields the suite uses, the commands and return codes.
#include <cstdint>

namespace kq::ncb {

constexpr int kSize = 64;
// Field offsets.
constexpr uint16_t kCommand = 0x00, kReturnCode = 0x01, kNumber = 0x03, kName = 0x1A,
                   kAdapter = 0x30, kComplete = 0x31;
constexpr int kNameSize = 16;

// Commands (wait mode; bit 7 set would ask for no-wait).
constexpr uint8_t kAddGroupName = 0x36, kDeleteName = 0x31, kPresenceTest = 0x7F;

// Return codes.
constexpr uint8_t kOk = 0x00, kInvalidCommand = 0x03, kTimedOut = 0x05, kTableFull = 0x0E,
                  kNameNotFound = 0x15, kNameInUse = 0x16, kNameConflict = 0x19,
                  kInvalidAdapter = 0x23;

}  // namespace kq::ncb
