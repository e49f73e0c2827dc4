#pragma once
// The old user record's date and time text ("Tue May 21 14:03:07 1991\n")
// as seconds since 1970 universal time, reckoned the way the board's old
// software did: by character positions, without checking the text.
#include <cstdint>
#include <span>

#include "platform/clock.h"

namespace kq::usrmigr {

constexpr std::size_t kDateTextWidth = 26;

// The text read as local time of the host's zone (TZ, else the system's).
int32_t dateSeconds(std::span<const uint8_t, kDateTextWidth> text, Clock& clock);

}  // namespace kq::usrmigr
