#pragma once
// The board's user records: the old 128-byte form and the new 256-byte one.
// Both files are plain runs of records without a header.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"

namespace kq::usrmigr {

constexpr std::size_t kOldRecordSize = 128;
constexpr std::size_t kNewRecordSize = 256;
constexpr std::size_t kCallerNameWidth = 29;

using OldRecord = std::span<const uint8_t, kOldRecordSize>;
using NewRecord = std::array<uint8_t, kNewRecordSize>;

// The caller name up to its NUL, at most the field's width; empty in an
// unused record.
std::string callerName(OldRecord old);

// The new record: every field of the old one in its new place, the date
// and time text as seconds, every other byte 0.
NewRecord convertRecord(OldRecord old, Clock& clock);

}  // namespace kq::usrmigr
