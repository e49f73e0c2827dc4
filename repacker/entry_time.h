#pragma once
// The entry time of a message as seconds, for the purge's 24-hour test.
#include <cstdint>
#include <string_view>

#include "platform/clock.h"

namespace kq::repack {

// Converts the 26-byte entry time field ("Tue May 21 14:03:07 1991\n\0") by
// fixed character positions to seconds since 1970. The stored local time is
// reckoned as lying 5 hours behind the clock. Leap days are counted for the
// years 1972 to 2080 only, and a month name that is none of January to
// November counts as December. Only the bytes of the field are looked at.
int64_t entryTimeSeconds(std::string_view field);

// The purge cutoff: the clock's local time now, in the same reckoning,
// less 24 hours. A message whose entry time is later is too new to purge.
int64_t purgeCutoff(Clock& clock);

}  // namespace kq::repack
