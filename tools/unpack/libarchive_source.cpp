// ZIP and LZH bundles through libarchive: the listing reads every header
// (the ZIP central directory where there is one) and skips the data; the
// extraction reads the archive again from the start and writes only the
// chosen entries, each bounded by the size its header declared. An entry
// that declares no size (a ZIP read without its central directory, sizes
// after the data) is measured by the listing, reading its data through
// without writing it, so that the room it needs is known before anything
// is written.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/unpack/source.h"

namespace kq::unpack {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

Kind kindOf(archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr) return Kind::HardLink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return Kind::File;
    case AE_IFDIR: return Kind::Directory;
    case AE_IFLNK: return Kind::SymbolicLink;
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO:
    case AE_IFSOCK: return Kind::Device;
    default: break;
  }
  return Kind::Other;
}

Entry entryOf(archive_entry* e) {
  Entry out;
  const char* name = archive_entry_pathname(e);
  if (name == nullptr) name = archive_entry_pathname_utf8(e);
  out.name = name ? name : "";
  out.kind = kindOf(e);
  if (archive_entry_size_is_set(e)) out.size = static_cast<uint64_t>(archive_entry_size(e));
  return out;
}

// The second reading of an entry against the first, whose size may have
// been measured where the header declares none.
bool sameEntry(const Entry& again, const Entry& listed) {
  return again.name == listed.name && again.kind == listed.kind &&
         (again.size ? again.size == listed.size : true);
}

class LibarchiveSource final : public Source {
 public:
  LibarchiveSource(std::string path, ArchiveType type) : path_(std::move(path)), type_(type) {}

  int list(std::vector<Entry>& entries, std::string& error) override {
    ArchivePtr a = open(error);
    if (!a) return kDamaged;
    archive_entry* e = nullptr;
    for (;;) {
      const int r = archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_EOF) return 0;
      if (r < ARCHIVE_WARN) return damaged(a.get(), error);
      entries.push_back(entryOf(e));
      if (!entries.back().size) {
        if (const int status = measure(a.get(), entries.back(), error)) return status;
      } else if (archive_read_data_skip(a.get()) < ARCHIVE_WARN) {
        return damaged(a.get(), error);
      }
    }
  }

  int extract(const std::vector<Entry>& entries, const std::vector<bool>& chosen, Stage& stage,
              std::string& error) override {
    ArchivePtr a = open(error);
    if (!a) return kDamaged;
    archive_entry* e = nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (archive_read_next_header(a.get(), &e) < ARCHIVE_WARN) return damaged(a.get(), error);
      // Read twice, the archive must say the same both times.
      if (!sameEntry(entryOf(e), entries[i])) {
        error = "the bundle changed while it was read";
        return kDamaged;
      }
      if (!chosen[i]) continue;
      if (int status = copyData(a.get(), entries[i], stage, Stage::slot(i), error)) return status;
    }
    return 0;
  }

 private:
  ArchivePtr open(std::string& error) const {
    ArchivePtr a(archive_read_new());
    if (!a) {
      error = "out of memory";
      return nullptr;
    }
    if (type_ == ArchiveType::Zip) archive_read_support_format_zip(a.get());
    else archive_read_support_format_lha(a.get());
    if (archive_read_open_filename(a.get(), path_.c_str(), 64 * 1024) != ARCHIVE_OK) {
      error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot be read";
      return nullptr;
    }
    return a;
  }

  // The size of an entry whose header declares none, from its data; an
  // entry larger than the room left ends the listing there, so that a
  // small bundle of such entries cannot keep the unpacker inflating for
  // ever.
  static int measure(archive* a, Entry& entry, std::string& error) {
    const unsigned long long room = freeRoom();
    uint64_t size = 0;
    for (;;) {
      const void* block = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a, &block, &n, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK || offset < 0) return damaged(a, error);
      size = std::max<uint64_t>(size, static_cast<uint64_t>(offset) + n);
      if (size > room) {
        error = "not enough room for " + shown(entry.name) + ", which holds more than " +
                std::to_string(room) + " bytes";
        return kCannotPlace;
      }
    }
    entry.size = size;
    return 0;
  }

  static int damaged(archive* a, std::string& error) {
    error = archive_error_string(a) ? archive_error_string(a) : "damaged";
    return kDamaged;
  }

  // The entry's data into its slot; never more than the size its header
  // declared.
  static int copyData(archive* a, const Entry& entry, Stage& stage, const std::string& slot,
                      std::string& error) {
    const int fd = ::openat(stage.fd(), slot.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      error = std::string("cannot write in the working directory: ") + std::strerror(errno);
      return kCannotPlace;
    }
    int status = 0;
    uint64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning here is the data failing its CRC: damage like any other.
      if (r != ARCHIVE_OK) {
        status = damaged(a, error);
        break;
      }
      if (offset < 0 || (entry.size && static_cast<uint64_t>(offset) + size > *entry.size)) {
        error = "an entry holds more than its header says";
        status = kDamaged;
        break;
      }
      const char* p = static_cast<const char*>(block);
      while (size > 0) {
        const ssize_t w = ::pwrite(fd, p, size, offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          error = std::string("cannot write in the working directory: ") + std::strerror(errno);
          status = kCannotPlace;
          break;
        }
        p += w;
        size -= static_cast<size_t>(w);
        offset += w;
        written += static_cast<uint64_t>(w);
      }
      if (status != 0) break;
    }
    if (status == 0 && entry.size && written != *entry.size) {
      error = "an entry holds less than its header says";
      status = kDamaged;
    }
    if (::close(fd) != 0 && status == 0) {
      error = std::string("cannot write in the working directory: ") + std::strerror(errno);
      status = kCannotPlace;
    }
    return status;
  }

  std::string path_;
  ArchiveType type_;
};

}  // namespace

std::unique_ptr<Source> libarchiveSource(const std::string& path, ArchiveType type) {
  return std::make_unique<LibarchiveSource>(path, type);
}

}  // namespace kq::unpack
