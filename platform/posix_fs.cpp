#include "platform/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host.h"

namespace kq {

// ---------------------------------------------------------------------------
// Errors, stamps, wildcards

const char* describe(FileError e) {
  if (e.code() != 0 && e != FileError::AccessDenied) {
    if (const char* text = ::strerrordesc_np(e.code())) return text;
  }
  switch (e.kind()) {
    case FileError::None: return "no error";
    case FileError::NotFound: return "file not found";
    case FileError::AccessDenied: return "access denied (held by another program)";
    case FileError::Exists: return "file exists";
    case FileError::NoPermission: return "permission denied";
    case FileError::DiskFull: return "disk full";
    case FileError::Other: break;
  }
  return "file error";
}

FileError fileErrorFromErrno(int error) {
  switch (error) {
    case 0: return FileError::None;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return {FileError::NotFound, error};
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return {FileError::NoPermission, error};
    case EEXIST: return {FileError::Exists, error};
    case ENOSPC:
    case EDQUOT: return {FileError::DiskFull, error};
    default: return {FileError::Other, error};
  }
}

std::string directoryOf(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return std::string(path.substr(0, cut + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return ".";
}

FileError syncDirOf(FileSystem& fs, std::string_view path) { return fs.syncDir(directoryOf(path)); }

bool sameFile(FileSystem& fs, std::string_view a, std::string_view b) {
  const std::optional<FileInfo> first = fs.stat(a);
  if (!first) return false;
  const std::optional<FileInfo> second = fs.stat(b);
  return second && first->device == second->device && first->inode == second->inode;
}

int File::getByte() {
  unsigned char c;
  return read(&c, 1) == 1 ? c : -1;
}

DosStamp toDosStamp(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980)
    return {0, static_cast<uint16_t>(1 << 5 | 1)};  // DOS has nothing before 1 January 1980
  if (tm.tm_year + 1900 > 2107)
    return {static_cast<uint16_t>(23 << 11 | 59 << 5 | 29),
            static_cast<uint16_t>(127 << 9 | 12 << 5 | 31)};
  DosStamp s;
  s.time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  s.date = static_cast<uint16_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return s;
}

int64_t fromDosStamp(DosStamp stamp) {
  struct tm tm {};
  tm.tm_year = (stamp.date >> 9) + 80;
  tm.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
  tm.tm_mday = stamp.date & 0x1F;
  tm.tm_hour = stamp.time >> 11;
  tm.tm_min = (stamp.time >> 5) & 0x3F;
  tm.tm_sec = (stamp.time & 0x1F) * 2;
  tm.tm_isdst = -1;  // whatever the zone says for that day
  return static_cast<int64_t>(::mktime(&tm));
}

namespace {

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One part (name or extension) against its pattern: '*' matches any run of
// characters, '?' exactly one character or, at the end of the part, none
// (DOS pads names with blanks, which '?' matches: "SEC??" matches SEC1 and
// SEC01 but not SEC001). Greedy with one backtrack point, so no pattern
// takes more than length times length steps.
bool matchPart(std::string_view p, std::string_view n) {
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || foldCase(p[pi]) == foldCase(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) ++pi;
  return pi == p.size();
}

}  // namespace

// A pattern with a dot is matched part by part, split at the last dot of
// pattern and name (a name without a dot has an empty extension, so "*.*"
// matches every name and "*." the names without one). A pattern without a
// dot is matched against the whole name, so "*" matches every name too.
bool dosWildcardMatch(std::string_view pattern, std::string_view name) {
  const std::size_t pdot = pattern.rfind('.');
  if (pdot == std::string_view::npos) return matchPart(pattern, name);
  const std::size_t ndot = name.rfind('.');
  std::string_view base = ndot == std::string_view::npos ? name : name.substr(0, ndot);
  std::string_view ext = ndot == std::string_view::npos ? std::string_view() : name.substr(ndot + 1);
  return matchPart(pattern.substr(0, pdot), base) && matchPart(pattern.substr(pdot + 1), ext);
}

// ---------------------------------------------------------------------------
// Open files

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Reads fetch this much at first and twice as much with every refill that
// continues the last, so that reading a section header does not copy the
// section while reading a packet through still goes in large steps.
constexpr std::size_t kFirstReadAhead = 4096;

// The access and modification times for a DOS stamp: DOS keeps one stamp,
// the modification time; the access time stays as it is.
struct StampTimes {
  explicit StampTimes(DosStamp stamp) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(fromDosStamp(stamp));
    times[1].tv_nsec = 0;
  }
  struct timespec times[2];
};

bool isHeldLockError(int error) { return error == EAGAIN || error == EACCES; }

// A file opened by the POSIX file system. One buffer serves either reads
// (bytes of the file from bufStart_) or pending writes (to be written at
// bufStart_, or at the end in append mode); switching between reading and
// writing flushes or drops it.
class PosixFile final : public File {
 public:
  PosixFile(int fd, bool readable, bool writable, bool append)
      : fd_(fd), readable_(readable), writable_(writable), append_(append),
        buffer_(new char[kBufferSize]) {}
  ~PosixFile() override { close(); }

  int64_t read(void* out, std::size_t n) override;
  bool write(const void* data, std::size_t n) override;
  bool seek(int64_t offset) override;
  int64_t tell() override;
  int64_t length() override;
  bool truncate(int64_t length) override;
  bool flush() override { return fd_ >= 0 && flushWrites(); }
  bool sync() override { return flush() && (::fsync(fd_) == 0 || failed(errno)); }
  bool startWriteBack() override;
  std::optional<DosStamp> stamp() override;
  bool setStamp(DosStamp stamp) override;
  bool close() override;
  FileError error() const override { return error_; }

 private:
  enum class Mode { Empty, Reading, Writing };

  // Notes why a call failed; always false, for `return failed(errno)`.
  bool failed(int code) {
    error_ = code == 0 ? FileError(FileError::Other) : fileErrorFromErrno(code);
    return false;
  }

  bool flushWrites();
  bool writeOut(const char* data, std::size_t n, int64_t offset);
  bool applyStamp(DosStamp stamp);

  int fd_;
  bool readable_, writable_, append_;
  // Not cleared: only bytes read or written into it are ever looked at.
  std::unique_ptr<char[]> buffer_;
  Mode mode_ = Mode::Empty;
  int64_t bufStart_ = 0;
  std::size_t bufLen_ = 0;
  int64_t pos_ = 0;
  std::size_t readAhead_ = kFirstReadAhead;
  // As on DOS, a stamp set on an open file is the one it keeps after close,
  // even when more is written before.
  std::optional<DosStamp> keptStamp_;
  bool writtenSinceStamp_ = false;
  FileError error_;
};

// Writes all of data: at `offset`, or at the end of the file in append mode
// (where the file position then follows the end).
bool PosixFile::writeOut(const char* data, std::size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t r = append_ ? ::write(fd_, data, n) : ::pwrite(fd_, data, n, offset);
    if (r < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (r == 0) return failed(ENOSPC);  // nothing taken: no room for it
    data += r;
    n -= static_cast<std::size_t>(r);
    offset += r;
  }
  if (append_) {
    off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0) return failed(errno);
    pos_ = end;
  }
  writtenSinceStamp_ = true;
  return true;
}

bool PosixFile::flushWrites() {
  if (mode_ != Mode::Writing) return true;
  bool ok = writeOut(buffer_.get(), bufLen_, bufStart_);
  mode_ = Mode::Empty;
  bufLen_ = 0;
  return ok;
}

int64_t PosixFile::read(void* out, std::size_t n) {
  if (fd_ < 0 || !readable_) {
    failed(EBADF);
    return -1;
  }
  if (!flushWrites()) return -1;
  char* dest = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (mode_ == Mode::Reading && pos_ >= bufStart_ &&
        pos_ < bufStart_ + static_cast<int64_t>(bufLen_)) {
      std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
      std::size_t take = std::min(n - done, bufLen_ - at);
      std::memcpy(dest + done, buffer_.get() + at, take);
      done += take;
      pos_ += static_cast<int64_t>(take);
      continue;
    }
    // Reads of a read-ahead's size or more go straight into the caller's
    // memory: the buffer would only add a copy.
    const bool direct = n - done >= kFirstReadAhead;
    const bool sequential = mode_ == Mode::Reading && pos_ == bufStart_ + static_cast<int64_t>(bufLen_);
    readAhead_ = sequential ? std::min(readAhead_ * 2, kBufferSize) : kFirstReadAhead;
    char* into = direct ? dest + done : buffer_.get();
    ssize_t r = ::pread(fd_, into, direct ? n - done : std::max(readAhead_, n - done), pos_);
    if (r < 0) {
      if (errno == EINTR) continue;
      failed(errno);
      return -1;
    }
    if (r == 0) break;
    if (direct) {
      done += static_cast<std::size_t>(r);
      pos_ += r;
    } else {
      mode_ = Mode::Reading;
      bufStart_ = pos_;
      bufLen_ = static_cast<std::size_t>(r);
    }
  }
  return static_cast<int64_t>(done);
}

bool PosixFile::write(const void* data, std::size_t n) {
  if (fd_ < 0 || !writable_) return failed(EBADF);
  if (n == 0) return true;  // writing nothing changes nothing, even past the end
  const char* src = static_cast<const char*>(data);
  if (mode_ == Mode::Reading) {
    mode_ = Mode::Empty;
    bufLen_ = 0;
  }
  // Pending data stay one run: a write may overwrite part of it (a message
  // header written back in place) or continue it, anything else flushes.
  std::size_t at = bufLen_;
  if (mode_ == Mode::Writing && !append_) {
    if (pos_ < bufStart_ || pos_ > bufStart_ + static_cast<int64_t>(bufLen_)) {
      if (!flushWrites()) return false;
    } else {
      at = static_cast<std::size_t>(pos_ - bufStart_);
    }
  }
  if (mode_ == Mode::Writing && at + n > kBufferSize) {
    if (!flushWrites()) return false;
    at = 0;
  }
  if (n >= kBufferSize) {
    // Pending bytes go out first, so that these newer ones end up over them.
    if (!flushWrites() || !writeOut(src, n, pos_)) return false;
    if (!append_) pos_ += static_cast<int64_t>(n);
    return true;
  }
  if (mode_ == Mode::Empty) {
    mode_ = Mode::Writing;
    bufStart_ = pos_;
    bufLen_ = 0;
    at = 0;
  }
  std::memcpy(buffer_.get() + at, src, n);
  bufLen_ = std::max(bufLen_, at + n);
  if (!append_) pos_ += static_cast<int64_t>(n);
  return true;
}

bool PosixFile::seek(int64_t offset) {
  if (fd_ < 0) return failed(EBADF);
  if (offset < 0) return failed(EINVAL);
  // In append mode the position after pending data is known only once they
  // are written.
  if (append_ && !flushWrites()) return false;
  pos_ = offset;
  return true;
}

int64_t PosixFile::tell() {
  if (fd_ < 0 || (append_ && !flushWrites())) return -1;
  return pos_;
}

// Pending data count without being written, so that asking for the end of
// the file costs no write. The end is asked of the descriptor (lseek, which
// is cheaper than fstat): reads and writes go by their own position (pread,
// pwrite), and in append mode every write goes to the end anyway.
int64_t PosixFile::length() {
  if (fd_ < 0 || (append_ && !flushWrites())) return -1;
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) {
    failed(errno);
    return -1;
  }
  if (mode_ == Mode::Writing) return std::max<int64_t>(size, bufStart_ + static_cast<int64_t>(bufLen_));
  return size;
}

bool PosixFile::truncate(int64_t length) {
  if (fd_ < 0 || !writable_) return failed(EBADF);
  if (length < 0) return failed(EINVAL);
  if (!flushWrites()) return false;
  mode_ = Mode::Empty;
  bufLen_ = 0;
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 || failed(errno);
}

// Linux starts the writeback of the file's dirty pages (those not under
// writeback already) and returns; elsewhere, and where the call is not
// supported, the data just waits for the sync.
bool PosixFile::startWriteBack() {
  if (!flush()) return false;
#if defined(__linux__)
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  return true;
}

std::optional<DosStamp> PosixFile::stamp() {
  struct stat st;
  if (fd_ < 0 || !flushWrites()) return std::nullopt;
  if (::fstat(fd_, &st) != 0) {
    failed(errno);
    return std::nullopt;
  }
  return toDosStamp(st.st_mtime);
}

bool PosixFile::applyStamp(DosStamp stamp) {
  const StampTimes times(stamp);
  if (::futimens(fd_, times.times) != 0) return failed(errno);
  writtenSinceStamp_ = false;
  return true;
}

bool PosixFile::setStamp(DosStamp stamp) {
  if (fd_ < 0 || !flushWrites()) return false;
  keptStamp_ = stamp;
  return applyStamp(stamp);
}

bool PosixFile::close() {
  if (fd_ < 0) return true;
  bool ok = flushWrites();
  if (keptStamp_ && writtenSinceStamp_) ok = applyStamp(*keptStamp_) && ok;
  // Closing the last descriptor of the open file releases its lock.
  ok = (::close(fd_) == 0 || failed(errno)) && ok;
  fd_ = -1;
  return ok;
}

struct LockPlan {
  int openFlags;
  bool locks;
  short lockType;  // F_WRLCK or F_RDLCK (which is 0)
};

// The open flags and the lock a mode needs. A write lock needs a descriptor
// open for writing and a read lock one open for reading, so an exclusive
// open for reading and a deny-write open for writing open the file for
// reading and writing (the file object still refuses what was not asked
// for). Where the host refuses that wider access (a file without write
// permission, a read-only medium), the lock that the asked access allows is
// taken instead: a read lock for an exclusive reader (it still keeps out
// every exclusive opener and every writer that locks), a write lock for a
// deny-write writer (stronger than asked, never weaker).
LockPlan planFor(const OpenMode& mode, bool widen) {
  int access = mode.access == Access::Read    ? O_RDONLY
               : mode.access == Access::Write ? O_WRONLY
                                              : O_RDWR;
  const bool locks = mode.share != Share::DenyNone;
  short lock = mode.share == Share::DenyReadWrite ? F_WRLCK : F_RDLCK;
  const bool mismatch =
      locks && ((lock == F_WRLCK && access == O_RDONLY) || (lock == F_RDLCK && access == O_WRONLY));
  if (mismatch) {
    if (widen)
      access = O_RDWR;
    else
      lock = access == O_RDONLY ? F_RDLCK : F_WRLCK;
  }
  int flags = access | O_CLOEXEC | O_NOCTTY;
  // Never O_TRUNC: a file is emptied only once its lock is ours.
  switch (mode.disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::OpenOrCreate:
    case Disposition::CreateTruncate: flags |= O_CREAT; break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
  }
  if (mode.append) flags |= O_APPEND;
  return {flags, locks, lock};
}

bool wantsWidening(const OpenMode& mode) {
  return (mode.share == Share::DenyReadWrite && mode.access == Access::Read) ||
         (mode.share == Share::DenyWrite && mode.access == Access::Write);
}

bool takeLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True while `path` still names the file open as `fd` (whose status is
// left in `open`).
bool stillNamed(int fd, const std::string& path, struct stat& open) {
  struct stat named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

struct Attempt {
  int fd = -1;
  FileError error = FileError::None;
  bool replaced = false;  // the path named another file once the lock was taken
};

}  // namespace

OpenResult PosixFileSystem::open(std::string_view path, OpenMode mode) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return {nullptr, FileError::NotFound};

  auto attempt = [&]() -> Attempt {
    LockPlan plan = planFor(mode, wantsWidening(mode));
    int fd = ::open(host->c_str(), plan.openFlags, 0666);
    if (fd < 0 && wantsWidening(mode) && fileErrorFromErrno(errno) == FileError::NoPermission) {
      plan = planFor(mode, false);
      fd = ::open(host->c_str(), plan.openFlags, 0666);
    }
    if (fd < 0) return {-1, fileErrorFromErrno(errno)};
    auto fail = [fd](FileError e) {
      ::close(fd);
      return Attempt{-1, e};
    };
    struct stat st;
    if (plan.locks) {
      if (beforeLock) beforeLock(*host);
      if (!takeLock(fd, plan.lockType))
        return fail(isHeldLockError(errno) ? FileError(FileError::AccessDenied, errno)
                                           : FileError(FileError::Other, errno));
      // While we opened and locked, the holder may have deleted the file or
      // put another in its place; writing into the old one would lose data.
      if (!stillNamed(fd, *host, st)) {
        ::close(fd);
        return {-1, FileError::None, true};
      }
    } else if (::fstat(fd, &st) != 0) {
      return fail(fileErrorFromErrno(errno));
    }
    if (S_ISDIR(st.st_mode)) return fail({FileError::NoPermission, EISDIR});  // DOS opens no directory
    if (mode.disposition == Disposition::CreateTruncate && ::ftruncate(fd, 0) != 0)
      return fail(fileErrorFromErrno(errno));
    return {fd};
  };

  // A file replaced again and again is busy: the caller waits and retries.
  constexpr int kMaxReopens = 100;
  for (int i = 0; i < kMaxReopens; ++i) {
    Attempt a = attempt();
    if (a.replaced) continue;
    if (a.fd < 0) return {nullptr, a.error};
    const bool readable = mode.access != Access::Write;
    const bool writable = mode.access != Access::Read;
    return {std::make_unique<PosixFile>(a.fd, readable, writable, mode.append && writable),
            FileError::None};
  }
  return {nullptr, FileError::AccessDenied};
}

// ---------------------------------------------------------------------------
// Names and directories

namespace {

FileError lastError(int result) { return result == 0 ? FileError::None : fileErrorFromErrno(errno); }

bool hiddenName(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// DOS attributes of a host entry. Read-only: nobody has write permission,
// or we may not write it (a root process may write anything, so the bits
// decide for it).
uint8_t dosAttributes(const struct stat& st, bool hidden, bool weMayWrite) {
  uint8_t a = 0;
  if ((st.st_mode & 0222) == 0 || !weMayWrite) a |= attr::kReadOnly;
  if (hidden) a |= attr::kHidden;
  if (S_ISDIR(st.st_mode)) a |= attr::kDirectory;
  if (S_ISREG(st.st_mode)) a |= attr::kArchive;
  return a;
}

}  // namespace

FileError renameByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return fileErrorFromErrno(errno);
  if (::unlink(from.c_str()) != 0) {
    FileError e = fileErrorFromErrno(errno);
    ::unlink(to.c_str());
    return e;
  }
  return FileError::None;
}

FileError PosixFileSystem::remove(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return FileError::NotFound;
  return lastError(::unlink(host->c_str()));
}

FileError PosixFileSystem::rename(std::string_view from, std::string_view to) {
  std::optional<std::string> src = paths_.resolve(from);
  std::optional<std::string> dst = paths_.resolve(to);
  if (!src || !dst) return FileError::NotFound;
  if (::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE) == 0)
    return FileError::None;
  if (errno != EINVAL && errno != ENOSYS) return fileErrorFromErrno(errno);
  // The file system knows no RENAME_NOREPLACE.
  FileError e = renameByLink(*src, *dst);
  if (e == FileError::None || (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)) return e;
  // Nor hard links (or `from` is a directory): a last check and a plain
  // rename, with a short window in which a new target could be replaced.
  struct stat st;
  if (::lstat(dst->c_str(), &st) == 0) return FileError::Exists;
  return lastError(::rename(src->c_str(), dst->c_str()));
}

FileError PosixFileSystem::replace(std::string_view from, std::string_view to) {
  std::optional<std::string> src = paths_.resolve(from);
  std::optional<std::string> dst = paths_.resolve(to);
  if (!src || !dst) return FileError::NotFound;
  return lastError(::rename(src->c_str(), dst->c_str()));
}

std::optional<FileInfo> PosixFileSystem::stat(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.directory = S_ISDIR(st.st_mode);
  info.attributes = dosAttributes(st, hiddenName(baseName(*host)),
                                  ::faccessat(AT_FDCWD, host->c_str(), W_OK, AT_EACCESS) == 0);
  info.size = static_cast<uint64_t>(st.st_size);
  info.stamp = toDosStamp(st.st_mtime);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

bool PosixFileSystem::setStamp(std::string_view path, DosStamp stamp) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return false;
  const StampTimes times(stamp);
  return ::utimensat(AT_FDCWD, host->c_str(), times.times, 0) == 0;
}

// Only regular files and directories are found: a DOS directory holds
// nothing else, and a device or pipe taken for a file would hang a reader.
// A link that leads nowhere (or round to itself) names no file either.
SearchResult PosixFileSystem::search(std::string_view pattern, uint8_t attributes) {
  std::string_view dirPart, namePart = pattern;
  std::size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    dirPart = pattern.substr(0, cut + 1);
    namePart = pattern.substr(cut + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    dirPart = pattern.substr(0, 2);
    namePart = pattern.substr(2);
  }
  SearchResult result;
  std::string dir = ".";
  if (!dirPart.empty()) {
    std::optional<std::string> host = paths_.resolve(dirPart);
    if (!host) {
      result.error = FileError::NotFound;
      return result;
    }
    if (!host->empty()) dir = *host;
  }

  std::vector<DirEntry>& found = result.entries;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    result.error = fileErrorFromErrno(errno);
    return result;
  }
  const uint8_t special = attr::kHidden | attr::kSystem | attr::kDirectory;
  // An entry with its name and the path that reaches it as one name.
  auto named = [&](std::string_view name) {
    DirEntry entry;
    entry.name = std::string(name);
    entry.path = isSingleComponent(name) ? std::string(dirPart).append(name)
                                         : verbatimPath(dir + "/" + entry.name);
    return entry;
  };
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      // The end of the directory leaves errno alone; a failed read sets it.
      if (errno != 0) result.error = fileErrorFromErrno(errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !dosWildcardMatch(namePart, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) {
      const int error = errno;
      // A link that leads nowhere we may look (to nothing, round to itself,
      // into a directory closed to us) is still an entry of this directory:
      // a search asking for everything gets it as a link that is no file,
      // so that it is named and passed over, not taken for a directory we
      // cannot search.
      struct stat own;
      if ((attributes & attr::kDevice) && ::fstatat(::dirfd(d), e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(own.st_mode)) {
        const uint8_t a = attr::kDevice | (hiddenName(name) ? attr::kHidden : 0);
        if ((a & special & ~attributes) != 0) continue;
        DirEntry entry = named(name);
        entry.attributes = a;
        entry.stamp = toDosStamp(own.st_mtime);
        entry.link = true;
        found.push_back(std::move(entry));
        continue;
      }
      // Entries we may not look at leave the search incomplete.
      if (error == EACCES) result.error = fileErrorFromErrno(error);
      continue;
    }
    const bool device = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (device && !(attributes & attr::kDevice)) continue;
    const bool weMayWrite = ::faccessat(::dirfd(d), e->d_name, W_OK, AT_EACCESS) == 0;
    const uint8_t a = dosAttributes(st, hiddenName(name), weMayWrite) | (device ? attr::kDevice : 0);
    if ((a & special & ~attributes) != 0) continue;
    bool link = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN) {
      struct stat own;
      link = ::fstatat(::dirfd(d), e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    }
    DirEntry entry = named(name);
    entry.attributes = a;
    entry.stamp = toDosStamp(st.st_mtime);
    entry.size = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
    entry.link = link;
    found.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return result;
}

std::vector<DirEntry> PosixFileSystem::find(std::string_view pattern, uint8_t attributes) {
  return search(pattern, attributes).entries;
}

FileError PosixFileSystem::makeDir(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return FileError::NotFound;
  return lastError(::mkdir(host->c_str(), 0777));
}

FileError PosixFileSystem::removeDir(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return FileError::NotFound;
  return lastError(::rmdir(host->c_str()));
}

bool PosixFileSystem::heldByAnother(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return false;
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;  // would anything stop a write lock?
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

FileError PosixFileSystem::syncDir(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return FileError::NotFound;
  const int fd = ::open(host->empty() ? "." : host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fileErrorFromErrno(errno);
  FileError e = ::fsync(fd) == 0 ? FileError() : fileErrorFromErrno(errno);
  ::close(fd);
  return e;
}

FileError PosixFileSystem::changeDir(std::string_view path) {
  std::optional<std::string> host = paths_.resolve(path);
  if (!host) return FileError::NotFound;
  return lastError(::chdir(host->empty() ? "." : host->c_str()));
}

std::string PosixFileSystem::currentDir() {
  std::vector<char> buf(PATH_MAX);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::optional<std::string> PosixFileSystem::hostPath(std::string_view path) {
  return paths_.resolve(path);
}

std::unique_ptr<FileSystem> makePosixFileSystem(PathResolver& paths) {
  return std::make_unique<PosixFileSystem>(paths);
}

}  // namespace kq
