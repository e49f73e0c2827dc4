/*
 * Keeps a fixed-size table of 16-byte names and their numbers in a POSIX shared memory object, so
 * that separate processes see the same names. open() must have returned true before addGroup() or
 * remove(), which use the mapping without checking it. The lock that open() takes is held until
 * destruction or a refusal, so those two do no locking themselves. A refusal is final for the
 * object.
 */
#include "platform/name_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/ncb.h"

namespace kq {

namespace {

// A 16-byte header (the magic, then the last number given), then one
// 20-byte entry per number: the name, its number (0: a free entry), flags.
constexpr char kMagic[12] = "KQ names v1";
// The magic fills bytes 0 to 11 with its ending zero, and byte 12 holds the last number given. In
// an entry the name takes bytes 0 to 15, the number byte 16 and the flags byte 17.
constexpr std::size_t kLastAt = 12, kHeaderSize = 16, kEntrySize = 20, kNumberAt = 16,
                      kFlagsAt = 17;
constexpr uint8_t kGroup = 0x01;
constexpr std::size_t kTableSize = kHeaderSize + NameTable::kCapacity * kEntrySize;
constexpr uint8_t kFirstNumber = 2, kLastNumber = 254;

bool allZero(const uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::string nameTableName(const Environment& env) {
  return sharedMemoryName(env, "KQ_NETBIOS_TABLE", "/kqnetbios");
}

NameTable::NameTable(std::string name, Console* diagnostics)
    : name_(std::move(name)), diagnostics_(diagnostics) {}

NameTable::~NameTable() {
  if (map_) ::munmap(map_, kTableSize);
  if (fd_ >= 0) ::close(fd_);  // and with it the lock
}

bool NameTable::refuse(const std::string& why) {
  if (!refused_ && diagnostics_) {
    diagnostics_->error("the NetBIOS name table " + name_ + " (KQ_NETBIOS_TABLE) " + why);
  }
  refused_ = true;
  if (map_) ::munmap(map_, kTableSize);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

bool NameTable::open() {
  if (map_) return true;
  if (refused_) return false;
  // O_EXCL tells the maker from later openers, so only the maker sets the mode.
  fd_ = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd_ >= 0) {
    ::fchmod(fd_, 0660);  // the group shares it whatever the umask says
  } else if (errno == EEXIST) {
    fd_ = ::shm_open(name_.c_str(), O_RDWR, 0);
  }
  if (fd_ < 0) return refuse(std::string("cannot be opened: ") + std::strerror(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return refuse(std::string("cannot be locked: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return refuse(std::string("cannot be examined: ") + std::strerror(errno));
  if (st.st_mode & S_IWOTH) return refuse("can be written by every user; not used");
  const bool fresh = st.st_size == 0;
  // The size is read under the lock. Reserving the memory here makes a shortage fail now instead
  // of at a later write through the mapping; posix_fallocate() returns its error code, hence rc
  // and not errno.
  if (fresh) {
    // Made just now (under the lock, so no one else is making it).
    if (int rc = ::posix_fallocate(fd_, 0, kTableSize); rc != 0)
      return refuse(std::string("cannot be made: ") + std::strerror(rc));
  } else if (static_cast<std::size_t>(st.st_size) != kTableSize) {
    return refuse("holds " + std::to_string(st.st_size) + " bytes, not a name table (wrong size)");
  }
  void* map = ::mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return refuse(std::string("cannot be mapped: ") + std::strerror(errno));
  // Stored before the header is checked so that refuse() can unmap it.
  map_ = static_cast<uint8_t*>(map);
  // A table whose maker ended before it wrote the magic is still empty.
  if (fresh || allZero(map_, kHeaderSize)) std::memcpy(map_, kMagic, sizeof kMagic);
  if (std::memcmp(map_, kMagic, sizeof kMagic) != 0) return refuse("has a foreign header; not used");
  return true;
}

uint8_t* NameTable::entry(int i) const { return map_ + kHeaderSize + i * kEntrySize; }

uint8_t NameTable::addGroup(const NetBiosName& name, uint8_t& number, bool& added) {
  added = false;
  bool inUse[256] = {};
  int free = -1;
  // The scan cannot stop at the first free entry: the name may stand further on, and the numbers
  // in use must all be known before one is chosen.
  for (int i = 0; i < kCapacity; ++i) {
    uint8_t* e = entry(i);
    if (e[kNumberAt] == 0) {
      if (free < 0) free = i;
      continue;
    }
    if (std::memcmp(e, name.data(), name.size()) == 0) {
      number = e[kNumberAt];
      return ncb::kOk;
    }
    inUse[e[kNumberAt]] = true;
  }
  if (free < 0) return ncb::kTableFull;
  uint8_t n = map_[kLastAt];
  // A free entry means at most 252 of the 253 numbers are taken, so the loop ends. From 254, or
  // from 0 in a new table, it goes to 2; from 5 with 6 in use it goes to 7.
  do {
    n = (n < kFirstNumber || n >= kLastNumber) ? kFirstNumber : static_cast<uint8_t>(n + 1);
  } while (inUse[n]);
  uint8_t* e = entry(free);
  std::memcpy(e, name.data(), name.size());
  e[kFlagsAt] = kGroup;
  // A number other than 0 marks the entry as taken, so it is stored after the name and flags.
  e[kNumberAt] = n;
  map_[kLastAt] = n;
  number = n;
  added = true;
  return ncb::kOk;
}

uint8_t NameTable::remove(const NetBiosName& name) {
  for (int i = 0; i < kCapacity; ++i) {
    uint8_t* e = entry(i);
    if (e[kNumberAt] != 0 && std::memcmp(e, name.data(), name.size()) == 0) {
      // Zeroing frees the entry but leaves the last number given alone: removing number 7 just
      // after it was given makes the next new name try 8.
      std::memset(e, 0, kEntrySize);
      return ncb::kOk;
    }
  }
  return ncb::kNameNotFound;
}

}  // namespace kq
