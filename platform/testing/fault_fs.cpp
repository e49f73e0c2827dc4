/*
 * Passes calls to the inner file system while it counts those that change something and records
 * what a power cut would leave: bytes per inode, names per directory. Changing calls first ask
 * change(), which may cut the power and then refuses them. open() wraps the inner file in a
 * FaultFile, which asks the same gate and reports its syncs by inode. powerCut() kills the open
 * files, rebuilds the tree from the records and takes a new snapshot; calls are then refused until
 * revive().
 */
#include "platform/testing/fault_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/posix_fs.h"

namespace kq::testing {

namespace {

const FileError kPowerOff{FileError::Other, EIO};

// The one spelling of a directory or file path that the model keys by.
std::string canonical(const std::string& path) {
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist yet, and resolves links in the
  // part that does. Two spellings of one directory must give one key, or powerCut() would not find
  // its names.
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) p = std::filesystem::absolute(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string readAll(int fd) {
  std::string bytes;
  char chunk[65536];
  for (off_t at = 0;;) {
    // An explicit offset reads the file from its start each time, though the node's descriptor is
    // used again at every sync.
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("fault file system: cannot read a file it models");
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

void writeWhole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("fault file system: cannot put back " + path);
  // write() may take only a part, so the loop goes on from what is done.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("fault file system: cannot put back " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Every directory of the tree, the root first.
std::vector<std::string> directories(const std::string& root) {
  std::vector<std::string> dirs{root};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory() follows links, so links are ruled out apart: powerCut() unlinks the files of
    // every directory listed here, and a link could lead out of the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(canonical(it->path().string()));
  }
  return dirs;
}

}  // namespace

// The handle open() gives out. It stays in open_ for as long as it lives, dead or not, so that
// powerCut() can reach it.
class FaultInjectionFileSystem::FaultFile : public ForwardingFile {
 public:
  FaultFile(FaultInjectionFileSystem& fs, std::unique_ptr<File> inner, ino_t inode,
            int64_t badFrom)
      : ForwardingFile(std::move(inner)), fs_(fs), inode_(inode), badFrom_(badFrom) {
    fs_.open_.insert(this);
  }
  ~FaultFile() override { fs_.open_.erase(this); }

  // The power is gone: the file is closed where it stands (what it still
  // buffered is lost with the rest) and every later call fails.
  void die() {
    if (dead_) return;
    dead_ = true;
    inner_.reset();
  }

  int64_t read(void* b, std::size_t n) override {
    if (!alive()) return -1;
    // A read that would reach the bad byte fails whole: a short count
    // means the end of the file.
    if (badFrom_ >= 0 && inner_->tell() + static_cast<int64_t>(n) > badFrom_) {
      fail({FileError::Other, EIO});
      return -1;
    }
    return inner_->read(b, n);
  }
  bool write(const void* d, std::size_t n) override {
    // When change() cuts the power it calls die() on this very file, so inner_ is null once it
    // returns false and must not be touched. The change is counted before the room is checked: a
    // write refused for want of room still counts.
    if (!alive() || !fs_.change()) return fail(kPowerOff);
    if (!fs_.takeRoom(n)) {
      ++fs_.fullWrites_;
      return fail({FileError::DiskFull, ENOSPC});
    }
    return inner_->write(d, n);
  }
  bool seek(int64_t o) override { return alive() && inner_->seek(o); }
  int64_t tell() override { return alive() ? inner_->tell() : -1; }
  int64_t length() override { return alive() ? inner_->length() : -1; }
  bool truncate(int64_t l) override {
    if (!alive() || !fs_.change()) return fail(kPowerOff);
    return inner_->truncate(l);
  }
  // Not a change: it is no point to cut at, and the bytes it hands on are still lost in a cut.
  bool flush() override { return alive() && inner_->flush(); }
  bool sync() override {
    if (!alive() || !fs_.change()) return fail(kPowerOff);
    // The model is the stable storage: the host's own sync would only cost
    // the tests time.
    if (!inner_->flush()) return false;
    // The flush had to come first: the model reads the file through a descriptor of its own and
    // would miss bytes still buffered in the inner file. An inode of 0 matches no node and records
    // nothing.
    fs_.fileSynced(inode_);
    return true;
  }
  // A hint that makes nothing durable: the model's storage is unchanged.
  bool startWriteBack() override { return flush(); }
  std::optional<DosStamp> stamp() override {
    if (!alive()) return std::nullopt;
    return inner_->stamp();
  }
  bool setStamp(DosStamp s) override {
    if (!alive() || !fs_.change()) return fail(kPowerOff);
    return inner_->setStamp(s);
  }
  bool close() override { return alive() && inner_->close(); }
  FileError error() const override {
    // An injected error hides the inner file's and stays for the life of the handle; a dead file
    // reports the power cut whatever failed before.
    if (dead_ || own_ != FileError::None) return dead_ ? kPowerOff : own_;
    return inner_->error();
  }

 private:
  bool alive() {
    if (dead_) own_ = kPowerOff;
    return !dead_;
  }
  bool fail(FileError e) {
    own_ = e;
    return false;
  }

  FaultInjectionFileSystem& fs_;
  ino_t inode_;
  int64_t badFrom_;  // reads fail from here on; -1 never
  bool dead_ = false;
  FileError own_;
};

FaultInjectionFileSystem::FaultInjectionFileSystem(FileSystem& inner, std::string root)
    : ForwardingFileSystem(inner), root_(canonical(root)) {
  snapshot();
}

FaultInjectionFileSystem::~FaultInjectionFileSystem() {
  for (FaultFile* f : open_) f->die();
  forget();
}

// Turned into an absolute number: after 7 changes, n = 3 sets cutAt_ to 10, so changes 8 and 9
// pass and the tenth cuts.
void FaultInjectionFileSystem::cutBeforeChange(int64_t n) { cutAt_ = n <= 0 ? 0 : changes_ + n; }

bool FaultInjectionFileSystem::change() {
  if (cut_) return false;
  // Counted before the test, so the change that the cut prevents is included in changes(). Calls
  // after the cut are not.
  ++changes_;
  if (cutAt_ != 0 && changes_ >= cutAt_) {
    powerCut();
    return false;
  }
  return true;
}

bool FaultInjectionFileSystem::takeRoom(std::size_t n) {
  if (!room_) return true;
  // A write fits whole or takes nothing: with room for 10 bytes, 12 are refused and a later write
  // of 10 still succeeds.
  if (static_cast<int64_t>(n) > *room_) return false;
  *room_ -= static_cast<int64_t>(n);
  return true;
}

void FaultInjectionFileSystem::forget() {
  for (auto& [inode, node] : nodes_) ::close(node.fd);
  nodes_.clear();
  durableDirs_.clear();
}

// Makes sure the model has a node for a regular file and returns its inode; 0 stands for anything
// else, or a file that cannot be opened.
ino_t FaultInjectionFileSystem::know(const std::string& hostPath) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (nodes_.count(st.st_ino)) return st.st_ino;
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The descriptor follows the file, not the name, so its bytes can be read after a rename or
  // removal. Nothing is durable until fileSynced() is called.
  nodes_[st.st_ino] = Node{fd, std::nullopt};
  return st.st_ino;
}

std::map<std::string, ino_t> FaultInjectionFileSystem::listing(const std::string& hostDir) {
  std::map<std::string, ino_t> names;
  DIR* d = ::opendir(hostDir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Subdirectories get 0 and are skipped. A file first met here has a node without durable
    // bytes, so a cut brings it back empty.
    if (ino_t inode = know(hostDir + "/" + name)) names[name] = inode;
  }
  ::closedir(d);
  return names;
}

void FaultInjectionFileSystem::snapshot() {
  forget();
  for (const std::string& dir : directories(root_)) {
    durableDirs_[dir] = listing(dir);
    // Whatever exists when the model starts counts as synced, and its bytes are copied into
    // memory.
    for (const auto& [name, inode] : durableDirs_[dir]) fileSynced(inode);
  }
}

void FaultInjectionFileSystem::fileSynced(ino_t inode) {
  auto it = nodes_.find(inode);
  if (it != nodes_.end()) it->second.durable = readAll(it->second.fd);
}

void FaultInjectionFileSystem::powerCut() {
  if (cut_) return;
  cut_ = true;
  cutAt_ = 0;
  // The handles go first: what an inner file still writes on closing lands in files that are
  // unlinked below, while the durable bytes are copies in memory.
  for (FaultFile* f : open_) f->die();
  // The walk takes the directories as they are now, so one removed earlier is not made again and
  // its files stay gone.
  for (const std::string& dir : directories(root_)) {
    DIR* d = ::opendir(dir.c_str());
    if (d != nullptr) {
      // The names are gathered before any is unlinked, because changing a directory while
      // readdir() walks it leaves open which entries it still returns.
      std::vector<std::string> present;
      while (const dirent* e = ::readdir(d)) {
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        // lstat() looks at the link itself, so dangling links and links to directories are removed
        // too.
        if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
          present.push_back(path);
      }
      ::closedir(d);
      for (const std::string& path : present) ::unlink(path.c_str());
    }
    auto durable = durableDirs_.find(dir);
    if (durable == durableDirs_.end()) continue;  // made since the model began: nothing of it was kept
    // Say "a" held "old" at the snapshot, then "b" was written with "new", synced and moved over
    // "a" without a syncDir(). The list still has only "a" with its first inode, so "a" comes back
    // with "old" and "b" is gone.
    for (const auto& [name, inode] : durable->second)
      writeWhole(dir + "/" + name, nodes_[inode].durable.value_or(std::string()));
  }
  // What the disk holds now is all there is.
  snapshot();
}

// Counting starts again at 0. The room left and the chosen bad reads and opens stay in force.
void FaultInjectionFileSystem::revive() {
  cut_ = false;
  cutAt_ = 0;
  changes_ = 0;
}

namespace {

bool endsWithIgnoringCase(std::string_view path, std::string_view suffix) {
  // The length test keeps the backward comparison inside the path. "DIR/Data.DB" ends in
  // "data.db"; an empty suffix matches every path.
  return suffix.size() <= path.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char c) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(c));
         });
}

}  // namespace

OpenResult FaultInjectionFileSystem::open(std::string_view path, OpenMode mode) {
  if (cut_) return {nullptr, kPowerOff};
  // Checked before change(), so an open refused here counts as no change. The first matching entry
  // decides.
  for (const BadOpens& b : badOpens_)
    if (endsWithIgnoringCase(path, b.suffix)) return {nullptr, b.error};
  // Any mode that could create or empty a file counts as a change, even when the file is already
  // there.
  if (mode.disposition != Disposition::OpenExisting && !change()) return {nullptr, kPowerOff};
  OpenResult r = inner_.open(path, mode);
  if (!r) return r;
  std::optional<std::string> host = inner_.hostPath(path);
  // The node must exist before the first sync(), which finds it by inode.
  const ino_t inode = host ? know(canonical(*host)) : 0;
  int64_t badFrom = -1;
  // The last matching entry wins, unlike for failed opens.
  for (const BadReads& b : badReads_)
    if (endsWithIgnoringCase(path, b.suffix)) badFrom = b.from;
  r.file = std::make_unique<FaultFile>(*this, std::move(r.file), inode, badFrom);
  return r;
}

FileError FaultInjectionFileSystem::remove(std::string_view path) {
  // The model needs no update: the name stays in durableDirs_ and the node keeps the bytes, so a
  // cut brings the file back until its directory is synced.
  if (!change()) return kPowerOff;
  return inner_.remove(path);
}

FileError FaultInjectionFileSystem::rename(std::string_view from, std::string_view to) {
  if (!change()) return kPowerOff;
  return inner_.rename(from, to);
}

FileError FaultInjectionFileSystem::replace(std::string_view from, std::string_view to) {
  if (!change()) return kPowerOff;
  return inner_.replace(from, to);
}

std::optional<FileInfo> FaultInjectionFileSystem::stat(std::string_view path) {
  if (cut_) return std::nullopt;
  return inner_.stat(path);
}

bool FaultInjectionFileSystem::setStamp(std::string_view path, DosStamp stamp) {
  return change() && inner_.setStamp(path, stamp);
}

std::vector<DirEntry> FaultInjectionFileSystem::find(std::string_view pattern, uint8_t attributes) {
  // The error is dropped, so after a cut the caller sees just an empty list.
  return search(pattern, attributes).entries;
}

SearchResult FaultInjectionFileSystem::search(std::string_view pattern, uint8_t attributes) {
  if (cut_) return {{}, kPowerOff};
  return inner_.search(pattern, attributes);
}

FileError FaultInjectionFileSystem::makeDir(std::string_view path) {
  if (!change()) return kPowerOff;
  return inner_.makeDir(path);
}

FileError FaultInjectionFileSystem::removeDir(std::string_view path) {
  if (!change()) return kPowerOff;
  return inner_.removeDir(path);
}

FileError FaultInjectionFileSystem::syncDir(std::string_view path) {
  if (!change()) return kPowerOff;
  std::optional<std::string> host = inner_.hostPath(path);
  if (!host) return FileError::NotFound;
  // An empty host path means the current directory.
  const std::string dir = canonical(host->empty() ? "." : *host);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fileErrorFromErrno(ENOENT);
  // Only names become durable here. A new file that was never synced itself comes back from a cut
  // with no bytes.
  durableDirs_[dir] = listing(dir);
  return FileError::None;
}

}  // namespace kq::testing
