#include "platform/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kq {
namespace {

// Opens a directory for walking; never follows a link in its place.
int openDirectory(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names of a directory's entries ("." and ".." left out), read through
// a copy of `fd`, which stays open.
std::vector<std::string> entryNames(int fd) {
  std::vector<std::string> names;
  DIR* d = ::fdopendir(::dup(fd));
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// A directory an archive made unreadable (unzip restores modes) is opened
// up for its owner when the walk cannot enter it otherwise.
int enterDirectory(int parent, const std::string& name) {
  int fd = openDirectory(parent, name.c_str());
  if (fd < 0 && errno == EACCES && ::fchmodat(parent, name.c_str(), 0700, 0) == 0)
    fd = openDirectory(parent, name.c_str());
  return fd;
}

// Removes an entry of the directory `fd`; a directory an archive made
// unwritable is opened up for its owner when that is what stops it.
bool removeEntry(int fd, const std::string& name, int flags) {
  if (::unlinkat(fd, name.c_str(), flags) == 0) return true;
  struct stat st;
  if (errno != EACCES || ::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | 0700) != 0)
    return false;
  return ::unlinkat(fd, name.c_str(), flags) == 0;
}

void weed(int fd, const std::string& prefix, std::vector<std::string>& removed) {
  for (const std::string& name : entryNames(fd)) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = enterDirectory(fd, name);
      if (sub < 0) continue;
      weed(sub, prefix + name + "/", removed);
      ::close(sub);
      continue;
    }
    const bool gone = removeEntry(fd, name, 0);
    removed.push_back(prefix + name + (gone ? "" : " (not removed)"));
  }
}

bool empty(int fd) {
  bool all = true;
  for (const std::string& name : entryNames(fd)) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      all = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = enterDirectory(fd, name);
      if (sub < 0) {
        all = false;
        continue;
      }
      all = empty(sub) && all;
      ::close(sub);
      if (!removeEntry(fd, name, AT_REMOVEDIR)) all = false;
    } else if (!removeEntry(fd, name, 0)) {
      all = false;
    }
  }
  return all;
}

int openTop(FileSystem& fs, std::string_view dir) {
  std::optional<std::string> host = fs.hostPath(dir);
  if (!host) return -1;
  return openDirectory(AT_FDCWD, host->empty() ? "." : host->c_str());
}

}  // namespace

std::vector<std::string> removeSpecialEntries(FileSystem& fs, std::string_view dir) {
  std::vector<std::string> removed;
  int fd = openTop(fs, dir);
  if (fd < 0) return removed;
  weed(fd, "", removed);
  ::close(fd);
  return removed;
}

bool emptyTree(FileSystem& fs, std::string_view dir) {
  int fd = openTop(fs, dir);
  if (fd < 0) return false;
  const bool all = empty(fd);
  ::close(fd);
  return all;
}

}  // namespace kq
