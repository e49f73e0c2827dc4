/*
 * Finds, checks or creates the named shared memory object that holds a resident program's memory
 * behind a 64-byte header. find() goes through look(), which maps the object and fills copy_ only
 * when each header check passes; later calls answer from copy_. A process with own_ set takes a
 * separate lock object after its first miss and keeps it until a copy is found, install() ends or
 * the object is destroyed. install() does not take the lock itself, so a find() that returned null
 * must come before it. Problems in look() come back as text, those in install() end the program
 * through fail().
 */
#include "platform/resident_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/exit.h"

namespace kq {

namespace {

// The header, little-endian: the magic is written last, so a reader that
// sees it sees the whole copy.
constexpr char kMagic[16] = "KQ resident v1";
// Other processes read these offsets, so moving one breaks copies already installed. The last
// field ends at byte 41; the rest up to kHeaderSize is left unwritten.
constexpr std::size_t kBuildAt = 16, kBuildSize = 16, kSignatureAt = 32, kSegmentAt = 34,
                      kParagraphsAt = 36, kVectorOffsetAt = 38, kVectorSegmentAt = 40;
// The copy must lie below the video memory, as it would under DOS.
constexpr uint32_t kMemoryEnd = 0xA000;

// Low byte first and one byte at a time, whatever the host's byte order: 0x34 followed by 0x12
// gives 0x1234.
uint16_t word(const volatile uint8_t* p, std::size_t at) {
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}

void setWord(uint8_t* p, std::size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

std::string residentAreaName(const Environment& env) { return sharedMemoryName(env, "KQ_COMM", "/kqcomm"); }

// Neither the `known` array nor `own` is copied, and copy_ points to an entry of them, so both
// must outlive this object.
ResidentArea::ResidentArea(std::string name, std::span<const ResidentProgram> known,
                           const ResidentProgram* own, Console* diagnostics)
    : name_(std::move(name)), known_(known), own_(own), diagnostics_(diagnostics) {}

// Only this process's view goes away; the shared object itself stays. The memory pointer of a copy
// handed out by find() is dead from here on.
ResidentArea::~ResidentArea() {
  if (mapping_) ::munmap(mapping_, mappingSize_);
  unlock();
}

void ResidentArea::note(const std::string& line) {
  if (diagnostics_) diagnostics_->error(line);
}

// Must not return: install() calls it as a guard and would otherwise go on with a bad descriptor
// or mapping.
void ResidentArea::fail(const std::string& line) {
  note(line);
  unlock();
  exitProgram(1);
}

const InstalledCopy* ResidentArea::find() {
  if (copy_) return &*copy_;
  std::optional<std::string> why = look();
  if (!copy_ && own_ && !lockTried_) {
    // The copy may be half made by an installer that holds the lock: wait
    // for it, then look again.
    lock();
    // This replaces the first look's reason, which may have described an object that was still
    // being filled.
    why = look();
  }
  // An installer says why at install(); a caller that only looks, here.
  if (why && !own_ && !noted_) {
    // find() may be called over and over while nothing is found; the line is printed once.
    noted_ = true;
    note(*why);
  }
  return found();
}

// A null result means either "found" or "no such object"; copy_ tells which, so callers test that
// and not the result.
std::optional<std::string> ResidentArea::look() {
  const std::string object = "shared memory object " + name_ + " (KQ_COMM)";
  int fd = ::shm_open(name_.c_str(), O_RDWR, 0);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return "the " + object + " cannot be opened: " + errnoText();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string why = "the " + object + " cannot be examined: " + errnoText();
    ::close(fd);
    return why;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (st.st_mode & S_IWOTH) {
    ::close(fd);
    return "the " + object + " can be written by every user, so it is not taken for a resident area";
  }
  // Checked before any byte is read: touching a mapped page beyond the end of the object raises
  // SIGBUS. A freshly created object has size 0 until install() allocates it, and ends here too.
  if (size < kHeaderSize) {
    ::close(fd);
    return "the " + object + " holds " + std::to_string(size) +
           " bytes, too few for a resident area (wrong size)";
  }
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return "the " + object + " cannot be mapped: " + errnoText();
  auto* p = static_cast<volatile uint8_t*>(map);
  std::atomic_thread_fence(std::memory_order_acquire);

  std::optional<std::string> why;
  // One byte more than the field, so the text is terminated even when all 16 bytes are in use.
  char build[kBuildSize + 1] = {};
  for (std::size_t i = 0; i < kBuildSize; ++i) build[i] = static_cast<char>(p[kBuildAt + i]);
  const ResidentProgram* program = nullptr;
  for (const ResidentProgram& r : known_) {
    if (std::strncmp(r.build, build, kBuildSize) == 0) program = &r;
  }
  bool magic = true;
  for (std::size_t i = 0; i < sizeof kMagic; ++i) magic = magic && p[i] == static_cast<uint8_t>(kMagic[i]);
  const uint16_t segment = word(p, kSegmentAt);
  const uint16_t paragraphs = word(p, kParagraphsAt);
  // The signature can be compared only for a known build; an unknown one with the right magic gets
  // its own message below.
  if (!magic || (program && word(p, kSignatureAt) != program->signature)) {
    why = "the " + object + " has a foreign header: it is not a resident area";
  } else if (!program) {
    why = "the " + object + " holds a build this program does not know (\"" + std::string(build) + "\")";
  } else if (paragraphs != program->paragraphs || size != kHeaderSize + paragraphs * std::size_t{16}) {
    // The size must match exactly: 256 paragraphs need 64 + 4096 = 4160 bytes.
    why = "the " + object + " holds " + std::to_string(size) + " bytes, not a resident area of " +
          program->build + " (wrong size)";
  } else if (segment == 0 || uint32_t{segment} + paragraphs > kMemoryEnd) {
    // Segment 0x9000 with 0x1000 paragraphs ends at 0xA000 and passes; one paragraph more lands
    // here. The sum is made in 32 bits because a 16-bit one could wrap round to a small value.
    why = "the " + object + " names a segment outside the memory: it is not a resident area";
  }
  if (why) {
    ::munmap(map, size);
    return why;
  }
  mapping_ = map;
  mappingSize_ = size;
  // `segment` is the value checked above, not a second read of memory that other processes can
  // change.
  copy_ = InstalledCopy{program, segment,
                        FarPtr{word(p, kVectorSegmentAt), word(p, kVectorOffsetAt)},
                        p + kHeaderSize, size - kHeaderSize};
  // Found: an installer waiting for the lock has its answer.
  unlock();
  return std::nullopt;
}

// The lock is an object of its own because the area must not exist before install() creates it
// with O_EXCL.
void ResidentArea::lock() {
  lockTried_ = true;
  const std::string lockName = name_ + ".lock";
  int fd = ::shm_open(lockName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd >= 0) {
    ::fchmod(fd, 0660);  // the group shares it whatever the umask says
  } else if (errno == EEXIST) {
    fd = ::shm_open(lockName.c_str(), O_RDWR, 0);
  }
  if (fd < 0) {
    // Even without the lock, O_EXCL in install() lets just one installer create the area.
    note("the installation lock " + lockName + " cannot be opened: " + errnoText() +
         "; installing without it");
    return;
  }
  // Blocks until the holder closes its descriptor, which the kernel also does when that process
  // dies. A signal during the wait only restarts it.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  lockFd_ = fd;
}

void ResidentArea::unlock() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing lets the lock go
  lockFd_ = -1;
}

// The image must be exactly own_->paragraphs * 16 bytes long; this is not checked here, but look()
// in other processes rejects any other size.
void ResidentArea::install(uint16_t segment, FarPtr vector, std::span<const uint8_t> image) {
  const std::string object = "the shared memory object " + name_ + " (KQ_COMM)";
  if (!own_) fail("no resident program to install in " + object);
  if (copy_) fail(object + " holds an installed copy already; nothing changed");
  const std::size_t size = kHeaderSize + image.size();
  int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd < 0) {
    if (errno != EEXIST) fail(object + " cannot be made: " + errnoText());
    std::optional<std::string> why = look();
    if (copy_) fail(object + " was installed by another program meanwhile; nothing changed");
    fail((why ? *why : object + " is in the way") +
         "; not installed, nothing changed (remove the object by hand, or set KQ_COMM)");
  }
  ::fchmod(fd, 0660);  // never writable by others, always by the group
  // Reserves the memory now, so that a full shared memory file system shows up as an error here
  // and not as SIGBUS during the copy. The error is returned, not put in errno.
  int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  void* map = rc == 0 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) {
    // The text is taken before shm_unlink(), which may change errno. Unlinking frees the name for
    // a later attempt.
    const std::string why = rc != 0 ? std::strerror(rc) : errnoText();
    ::shm_unlink(name_.c_str());
    fail(object + " cannot be made: " + why);
  }
  auto* p = static_cast<uint8_t*>(map);
  std::memcpy(p + kHeaderSize, image.data(), image.size());
  std::strncpy(reinterpret_cast<char*>(p + kBuildAt), own_->build, kBuildSize);
  setWord(p, kSignatureAt, own_->signature);
  setWord(p, kSegmentAt, segment);
  setWord(p, kParagraphsAt, static_cast<uint16_t>(image.size() / 16));
  setWord(p, kVectorOffsetAt, vector.offset);
  setWord(p, kVectorSegmentAt, vector.segment);
  std::atomic_thread_fence(std::memory_order_release);
  // Until these bytes are in place, look() treats the object as foreign.
  std::memcpy(p, kMagic, sizeof kMagic);
  mapping_ = map;
  mappingSize_ = size;
  copy_ = InstalledCopy{own_, segment, vector, p + kHeaderSize, image.size()};
  unlock();
}

}  // namespace kq
