#pragma once
// User files in the board's old record format, for the sample board, the
// tests and the benchmark of the user file converter.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kq::tools {

constexpr const char* kSampleDate = "Tue May 21 14:03:07 1991\n";

// An old 128-byte user record: the caller name (empty in an unused record),
// the date and time text at offset 30, and every other byte 80h plus its
// offset, so that each field's bytes tell where they came from.
std::array<uint8_t, 128> oldUserRecord(const std::string& caller, const std::string& date = kSampleDate);

// A user file of such records, one per caller name ("" for an unused one).
std::string oldUserFile(const std::vector<std::string>& callers);

// The sample board's USERS.OLD: four callers and an unused record.
std::string sampleOldUsers();

// `records` records of numbered callers, every tenth unused.
std::string loadOldUsers(long records);

}  // namespace kq::tools
