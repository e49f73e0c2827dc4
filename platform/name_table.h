#pragma once
// The machine-wide table of NetBIOS names that stands in for the LAN
// adapter's name table on the host: a POSIX shared memory object
// (KQ_NETBIOS_TABLE, "/kqnetbios" when unset), mode 0660, with a lock.
#include <array>
#include <cstdint>
#include <string>

namespace kq {

class Console;
class Environment;

// A NetBIOS name as the control block carries it: 16 bytes.
using NetBiosName = std::array<uint8_t, 16>;

// KQ_NETBIOS_TABLE with the leading slash that shm_open() wants.
std::string nameTableName(const Environment& env);

class NameTable {
 public:
  NameTable(std::string name, Console* diagnostics);
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // Opens the table, making it when there is none, and takes its lock for
  // the life of this object: one program at a time works on the adapter's
  // names, so a program's reads and writes of the names and of what it
  // keeps about them do not interleave with another's. False, with the
  // reason on standard error once, when the object cannot be used.
  bool open();

  // Adds a group name: return code 0 and its number, 2 to 254, each new
  // name taking the next number not in use after the last one given. A name
  // that is there already keeps its number (`added` false). 0x0E when every
  // number is taken.
  uint8_t addGroup(const NetBiosName& name, uint8_t& number, bool& added);
  // 0, or 0x15 when the name is not there.
  uint8_t remove(const NetBiosName& name);

  static constexpr int kCapacity = 253;  // the numbers 2 to 254

 private:
  bool refuse(const std::string& why);
  uint8_t* entry(int i) const;

  std::string name_;
  Console* diagnostics_;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  bool refused_ = false;
};

}  // namespace kq
