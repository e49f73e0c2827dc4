#pragma once
// DOS file services on the host. Paths come in as the programs build them
// (DOS strings such as "C:\BBS\MSGS\SEC01", relative names, or native
// absolute paths such as "/srv/bbs/"); the file system resolves them (see
// paths.h). Files are buffered, so that appending a message costs a handful
// of system calls rather than one per line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kq {

// What went wrong with a file operation: the kind, which callers act on, and
// the host's own error number (errno), which diagnostics name.
// FileError::NotFound equals every not-found error, whatever its number.
class FileError {
 public:
  enum Kind {
    None,
    NotFound,      // no such file or directory, or an unmapped drive
    AccessDenied,  // another program holds the file (its lock is taken)
    Exists,        // the target of a rename or a create-new exists
    NoPermission,  // the host refuses the access (permissions, read-only medium)
    DiskFull,      // no room left on the medium, or the quota is used up
    Other,         // an input or output error, or anything else the host reports
  };
  constexpr FileError(Kind kind = None, int code = 0) : kind_(kind), code_(code) {}
  // Compares and switches as its kind. (A conversion to int rather than to
  // Kind, so that "c ? FileError::None : e" has one meaning.)
  constexpr operator int() const { return kind_; }
  constexpr Kind kind() const { return kind_; }
  // The host's error number; 0 when the error did not come from the host.
  constexpr int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};
// The host's own words for the error when it gave a number ("No space left
// on device"), else the kind's ("file not found"). A held lock always reads
// "access denied (held by another program)".
const char* describe(FileError e);

enum class Access { Read, Write, ReadWrite };

// DOS sharing modes. DenyReadWrite ("exclusive") and DenyWrite take a
// whole-file open-file-description lock (write lock and read lock), so our
// programs and every program using POSIX locks exclude each other; a lock
// held elsewhere fails the open with AccessDenied at once (callers wait and
// retry). DenyNone takes no lock and is refused by none.
enum class Share { DenyNone, DenyWrite, DenyReadWrite };

enum class Disposition {
  OpenExisting,    // fails with NotFound when missing
  OpenOrCreate,    // creates an empty file when missing
  CreateTruncate,  // creates, or empties an existing file
  CreateNew,       // fails with Exists when the name is taken
};

struct OpenMode {
  Access access = Access::Read;
  Share share = Share::DenyNone;
  Disposition disposition = Disposition::OpenExisting;
  bool append = false;  // every write goes to the end of the file ("a+b")
};

// DOS time and date words, in local time.
struct DosStamp {
  uint16_t time = 0;  // hour << 11 | minute << 5 | second / 2
  uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the current position; returns the count, 0 at the
  // end of the file, -1 on a read error (error() tells which). A count below
  // n is the end of the file, never an error.
  virtual int64_t read(void* buffer, std::size_t n) = 0;
  // Writes all n bytes at the current position (at the end in append mode).
  virtual bool write(const void* data, std::size_t n) = 0;
  virtual bool seek(int64_t offset) = 0;
  virtual int64_t tell() = 0;
  virtual int64_t length() = 0;
  virtual bool truncate(int64_t length) = 0;
  // Hands buffered data to the operating system (survives the death of the
  // process).
  virtual bool flush() = 0;
  // flush() and then asks the host to put the data on stable storage.
  virtual bool sync() = 0;
  // flush() and then asks the host to begin writing what the file holds to
  // stable storage, without waiting for it: a later sync() finds less to
  // wait for. Promises nothing about durability (a failure shows at the
  // sync); false only when the flush fails. A file system that cannot tell
  // its storage so just flushes.
  virtual bool startWriteBack() { return flush(); }
  virtual std::optional<DosStamp> stamp() = 0;
  virtual bool setStamp(DosStamp stamp) = 0;
  // Flushes and closes; returns false when pending data could not be written.
  // The destructor closes as well.
  virtual bool close() = 0;
  // Why the last call that failed failed (None when none has).
  virtual FileError error() const = 0;

  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // One byte, or -1 at the end of the file or on an error.
  int getByte();
};

struct OpenResult {
  std::unique_ptr<File> file;
  FileError error = FileError::None;
  explicit operator bool() const { return file != nullptr; }
};

// DOS attribute bits as the directory search reports and selects them.
namespace attr {
constexpr uint8_t kReadOnly = 0x01;   // no write permission on the host
constexpr uint8_t kHidden = 0x02;     // name begins with '.'
constexpr uint8_t kSystem = 0x04;     // never set on the host
constexpr uint8_t kVolume = 0x08;     // never found on the host
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;    // set on every regular file
// DOS's device bit: a pipe, socket or device, never a file. Found only when
// asked for, so that no reader takes one for a file and hangs on it. Such a
// search also gets a symbolic link that leads nowhere it may look (marked
// as a link with this bit), which other searches pass over.
constexpr uint8_t kDevice = 0x40;
constexpr uint8_t kAll = kReadOnly | kHidden | kSystem | kDirectory | kArchive;
}  // namespace attr

struct DirEntry {
  std::string name;  // as on disk
  // The path that names this entry and nothing else: the pattern's
  // directory part followed by the name. A name that is not one DOS name
  // (it holds "\\", "/" or ":") is never read as a path: the entry is then
  // named by its host path in the verbatim form (see paths.h). Programs
  // show the name, and reach the entry through this.
  std::string path;
  uint8_t attributes = 0;
  DosStamp stamp;
  uint32_t size = 0;
  // The entry is a symbolic link (attributes, stamp and size are those of
  // what it points to). A walk never enters a directory found so: a link
  // back up the tree would lead it round for ever.
  bool link = false;
};

// A directory search and whether the directory could be searched at all.
struct SearchResult {
  std::vector<DirEntry> entries;
  // NotFound: the directory does not exist (or its drive is not mapped);
  // NoPermission: the host refuses to list it or to look at its entries;
  // Other: reading it failed. Entries found before a failure are kept.
  FileError error = FileError::None;
};

struct FileInfo {
  bool directory = false;
  uint8_t attributes = 0;
  uint64_t size = 0;
  DosStamp stamp;
  // Which file this is on the host: two names with the same device and
  // inode are one file (links, another spelling of the name).
  uint64_t device = 0;
  uint64_t inode = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual OpenResult open(std::string_view path, OpenMode mode) = 0;
  virtual FileError remove(std::string_view path) = 0;
  // Renames as DOS does: never replaces an existing file (Exists).
  virtual FileError rename(std::string_view from, std::string_view to) = 0;
  // Atomically puts `from` in the place of `to`, replacing it when it exists.
  virtual FileError replace(std::string_view from, std::string_view to) = 0;
  virtual std::optional<FileInfo> stat(std::string_view path) = 0;
  virtual bool setStamp(std::string_view path, DosStamp stamp) = 0;

  // DOS find first / find next over a pattern whose last component may hold
  // the wildcards * and ?, matched case-insensitively, name and extension
  // split at the last dot ("*.*" matches every name). Normal files, read-only
  // and archive files are always found; hidden, system and directory entries
  // only when `attributes` asks for them; "." and ".." never. Results come
  // in ascending byte order of their names.
  virtual std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) = 0;
  // find, telling a directory that cannot be searched from one without a
  // match. A file system that cannot tell them apart reports no error.
  virtual SearchResult search(std::string_view pattern, uint8_t attributes) {
    return {find(pattern, attributes), FileError::None};
  }

  virtual FileError makeDir(std::string_view path) = 0;
  virtual FileError removeDir(std::string_view path) = 0;
  virtual FileError changeDir(std::string_view path) = 0;
  // True while another program holds the file with a sharing mode that
  // denies something (its lock is taken); asked without taking the lock, so
  // that asking never makes that program, or a third one, think it held.
  virtual bool heldByAnother(std::string_view path) = 0;

  // Puts the directory's entries (names created, removed or renamed in it)
  // on stable storage; a rename that commits is durable only after this.
  virtual FileError syncDir(std::string_view path) = 0;
  // The current directory as a host path, for a later changeDir.
  virtual std::string currentDir() = 0;

  // The host path a DOS path stands for (existing components matched
  // case-insensitively, exact spelling first; missing ones as written);
  // nullopt for an unmapped drive.
  virtual std::optional<std::string> hostPath(std::string_view path) = 0;
};

// The directory part of a DOS or host path, as syncDir takes it: up to its
// last separator ("C:\IN\A.PKT" -> "C:\IN\"), the drive of "C:A.PKT", or
// "." for a bare name.
std::string directoryOf(std::string_view path);
// Syncs the directory that holds `path`.
FileError syncDirOf(FileSystem& fs, std::string_view path);

// True when both names exist and are one file on the host after path
// resolution (the same name spelt twice, a link, a drive mapping onto the
// same directory). A program that empties or replaces one file while it
// reads the other refuses such a pair.
bool sameFile(FileSystem& fs, std::string_view a, std::string_view b);

// Matches a file name against a DOS wildcard pattern (no directory parts).
// '*' matches any run of characters within its part, '?' one character or
// none at the end of its part ("SEC??" matches SEC1 and SEC01). A pattern
// without a dot is matched against the whole name, so "*" matches every
// name as "*.*" does.
bool dosWildcardMatch(std::string_view pattern, std::string_view name);

// DOS stamps from and to seconds since 1970, in the host's local time.
DosStamp toDosStamp(int64_t seconds);
int64_t fromDosStamp(DosStamp stamp);

}  // namespace kq
