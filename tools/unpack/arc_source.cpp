// ARC bundles. libarchive does not read ARC, and an ARC reader unpacks
// whatever names an archive holds. So the headers are read here (an ARC
// archive is a chain of entries, each a header and its packed data); the
// chosen entries are copied, data untouched, into a new archive of the
// stage under names of our own, and only that copy is given to nomarch, in
// a fresh directory. nomarch reads every method DOS archivers wrote
// (stored, packed, squeezed, crunched, squashed), writes no more of an
// entry than its header declares, and ends with status 1 when one fails its
// CRC. Debian's arc is no reader for them: it loses the last byte of many
// squeezed entries and then reports a CRC failure, so a bundle that DOS
// systems made every day would be refused.
//
// Entry header: 0x1A, method (0 ends the archive), 13-byte name, 32-bit
// packed size, 16-bit date, time and CRC, and (except for method 1) the
// 32-bit unpacked size; the packed data follows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tools/unpack/outside.h"
#include "tools/unpack/source.h"

namespace kq::unpack {
namespace {

constexpr uint8_t kMark = 0x1A;
constexpr std::size_t kNameField = 13;
constexpr std::size_t kLongHeader = 29;
constexpr std::size_t kShortHeader = 25;  // method 1 keeps no unpacked size
constexpr uint8_t kLastFileMethod = 9;    // the methods of files (1 to 9)

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Located {
  int64_t offset = 0;  // of the header
  std::size_t headerSize = 0;
  uint32_t packed = 0;
};

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int64_t size() const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  bool readAt(int64_t at, void* into, std::size_t n) const {
    auto* p = static_cast<uint8_t*>(into);
    while (n > 0) {
      const ssize_t r = ::pread(fd_, p, n, at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
      at += r;
    }
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool writeAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

class ArcSource final : public Source {
 public:
  explicit ArcSource(std::string path) : path_(std::move(path)) {}

  int list(std::vector<Entry>& entries, std::string& error) override {
    if (!installed("nomarch")) {
      error = "nomarch is not installed";
      return kNoArchiver;
    }
    File in(path_);
    const int64_t size = in.ok() ? in.size() : -1;
    if (size < 0) {
      error = std::string("cannot read the bundle: ") + std::strerror(errno);
      return kDamaged;
    }
    int64_t at = 0;
    while (at < size) {
      std::array<uint8_t, kLongHeader> h{};
      if (!in.readAt(at, h.data(), 2) || h[0] != kMark) {
        error = "not an ARC entry at offset " + std::to_string(at);
        return kDamaged;
      }
      if (h[1] == 0) break;  // the end of the archive
      const std::size_t headerSize = h[1] == 1 ? kShortHeader : kLongHeader;
      if (at + static_cast<int64_t>(headerSize) > size || !in.readAt(at, h.data(), headerSize)) {
        error = "an ARC header is cut short";
        return kDamaged;
      }
      Located where{at, headerSize, le32(&h[15])};
      if (at + static_cast<int64_t>(headerSize) + where.packed > size) {
        error = "an ARC entry runs past the end of the bundle";
        return kDamaged;
      }
      Entry e;
      const auto* name = reinterpret_cast<const char*>(&h[2]);
      e.name.assign(name, ::strnlen(name, kNameField));
      e.kind = h[1] <= kLastFileMethod ? Kind::File : Kind::Other;
      e.size = h[1] == 1 ? where.packed : le32(&h[25]);
      entries.push_back(std::move(e));
      located_.push_back(where);
      at += static_cast<int64_t>(headerSize) + where.packed;
    }
    return 0;
  }

  int extract(const std::vector<Entry>& entries, const std::vector<bool>& chosen, Stage& stage,
              std::string& error) override {
    const std::string copy = stage.path() + "/CHOSEN.ARC";
    if (!writeChosen(copy, chosen, error)) return kCannotPlace;
    const std::string out = stage.path() + "/x";
    // -U: the names as stored (our slot names), not lower-cased.
    if (const int status = unpackIn(out, {"nomarch", "-U", copy}, error)) return status;
    // nomarch must have left each chosen entry as a plain file of its size.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!chosen[i]) continue;
      const std::string from = out + "/" + Stage::slot(i);
      struct stat st;
      if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
          static_cast<uint64_t>(st.st_size) != *entries[i].size ||
          ::renameat(AT_FDCWD, from.c_str(), stage.fd(), Stage::slot(i).c_str()) != 0) {
        error = "nomarch did not unpack " + shown(entries[i].name) + " as it should";
        return kDamaged;
      }
    }
    return 0;
  }

 private:
  // The chosen entries, each named by its slot, and the end mark.
  bool writeChosen(const std::string& copy, const std::vector<bool>& chosen, std::string& error) {
    File in(path_);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = in.ok() && out >= 0;
    std::array<uint8_t, 65536> buf{};
    for (std::size_t i = 0; ok && i < located_.size(); ++i) {
      if (!chosen[i]) continue;
      const Located& l = located_[i];
      std::array<uint8_t, kLongHeader> h{};
      ok = in.readAt(l.offset, h.data(), l.headerSize);
      std::memset(&h[2], 0, kNameField);
      const std::string name = Stage::slot(i);
      std::memcpy(&h[2], name.data(), std::min(name.size(), kNameField - 1));
      ok = ok && writeAll(out, h.data(), l.headerSize);
      int64_t at = l.offset + static_cast<int64_t>(l.headerSize);
      for (uint32_t left = l.packed; ok && left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, buf.size());
        ok = in.readAt(at, buf.data(), n) && writeAll(out, buf.data(), n);
        at += static_cast<int64_t>(n);
        left -= static_cast<uint32_t>(n);
      }
    }
    const uint8_t end[2] = {kMark, 0};
    ok = ok && writeAll(out, end, sizeof end);
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (!ok) error = std::string("cannot copy the chosen entries: ") + std::strerror(errno);
    return ok;
  }

  std::string path_;
  std::vector<Located> located_;
};

}  // namespace

std::unique_ptr<Source> arcSource(const std::string& path) { return std::make_unique<ArcSource>(path); }

}  // namespace kq::unpack
