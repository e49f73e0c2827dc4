#pragma once
// One entry of an archive as the unpacker sees it before anything is
// written: its name as the archive stores it, what kind of thing it is and
// the size it declares. A mode decides from these alone which entries it
// takes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kq::unpack {

enum class Kind { File, Directory, SymbolicLink, HardLink, Device, Other };

struct Entry {
  std::string name;              // as stored, never taken as a path
  Kind kind = Kind::File;
  std::optional<uint64_t> size;  // declared size, when the archive tells it
};

// Why a mode leaves an entry out, or nullopt when it takes it.
using EntryFilter = std::optional<std::string> (*)(const Entry&);

// The name a taken entry is placed under in the current directory.
using PlacedName = std::string (*)(const std::string& stored);

struct Mode {
  const char* name;  // as written on the command line, any case
  EntryFilter filter;
  PlacedName placed = nullptr;  // nullptr: the name as stored
};

// The mode of that name (any case), or nullptr.
const Mode* findMode(std::string_view name);

// Eight letters, digits or underscores and ".PKT", in any case: the only
// names a mail bundle may bring into the inbound directory.
bool isPacketName(std::string_view name);

// The name made safe to show on a terminal: control bytes and bytes above
// 126 as \xNN, so that a received name cannot drive the terminal.
std::string shown(std::string_view name);

}  // namespace kq::unpack
