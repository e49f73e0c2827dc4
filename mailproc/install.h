#pragma once
// Installing a received file into its file area: the move into the area's
// directory, the date stamp and the new entry at the top of the area's
// directory listing file DIRn.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mailproc/context.h"
#include "platform/clock.h"

namespace kq::mail {

constexpr int kDescriptionLines = 20;
constexpr std::size_t kDescriptionWidth = 56;

// What one TIC file says about its received file; cleared for every TIC file.
struct TicRecord {
  std::string fileName;  // FILE, 12 characters at most
  std::string area;      // AREA, 39
  std::string origin;    // ORIGIN, 39
  std::string sender;    // FROM, 39
  std::string password;  // PW
  bool crcGiven = false; // a CRC line was present
  std::optional<uint32_t> crc;  // its value, when it reads as hexadecimal
  uint64_t fileSize = 0;  // bytes, filled when the file is found
  std::array<std::string, kDescriptionLines> description;  // in the case they arrived
  int currentLine = 0;   // index of the description line being filled
};

// A name that names a file in the inbound directory and nothing else: no
// blank or control character, no ':', '\' or '/', no wildcard, and no
// leading '.'.
bool isPlainFileName(std::string_view name);

// Size shown in the listing: below 1024 bytes counts as 1K, else rounded down.
uint32_t sizeInKilobytes(uint64_t bytes);

// The listing entry: first line, the non-empty description lines, the origin
// line and an empty line, all ended by CR LF.
std::string listingEntry(const TicRecord& record, const DateTime& now);

// The MOVE program built in, with its command tail "source target ND":
// returns 0 when the file lies in the target directory (a file of the same
// name there replaced in one step) and no longer at its source, anything
// else when it could not be moved. Never leaves a partial file under the
// target name; across file systems it copies, flushes and then removes the
// source.
int moveFile(Host& host, const std::string& source, const std::string& targetDir);

// Install: finds, checks, stamps and moves the file named by the record from
// the inbound prefix into targetDir and lists it in the listing file
// "listing path" + listingName. True once the file has been moved (also when
// the listing could not be updated); false when it was not found, did not
// match its CRC, could not be moved, or the listing has no separator line.
bool installFile(MailContext& ctx, const std::string& inboundPrefix, TicRecord& record,
                 const std::string& listingName, const std::string& targetDir);

// CRC-32 (the ZIP and FSC-0087 polynomial) of a whole file; nullopt when it
// cannot be read.
std::optional<uint32_t> fileCrc32(Host& host, const std::string& path);

}  // namespace kq::mail
