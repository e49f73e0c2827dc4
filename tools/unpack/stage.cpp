#include "tools/unpack/stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

namespace kq::unpack {
namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Every name of the current directory, upper-cased.
std::unordered_set<std::string> namesHere() {
  std::unordered_set<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) names.insert(upper(e->d_name));
    ::closedir(d);
  }
  return names;
}

std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// Copies a staged file to a new name that must not exist yet, for file
// systems that can neither rename without replacing nor link.
int copyNew(int stage, const char* from, const char* to) {
  const int in = ::openat(stage, from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  char buf[65536];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error != 0) break;
  }
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(to);
  return error;
}

// Moves a staged file to `to` in the current directory unless that name
// exists: 0, EEXIST when it does, another errno when it cannot be done.
int moveNew(int stage, const std::string& from, const std::string& to) {
  if (::renameat2(stage, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(stage, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    ::unlinkat(stage, from.c_str(), 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
  return copyNew(stage, from.c_str(), to.c_str());
}

}  // namespace

std::unique_ptr<Stage> Stage::create(std::string& error) {
  char name[] = ".kqunpack-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    error = std::string("cannot make a working directory: ") + std::strerror(errno);
    return nullptr;
  }
  const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
  if (fd < 0 || ec) {
    error = std::string("cannot enter the working directory ") + name;
    if (fd >= 0) ::close(fd);
    ::rmdir(name);
    return nullptr;
  }
  return std::unique_ptr<Stage>(new Stage(absolute.string(), fd));
}

Stage::~Stage() {
  ::close(fd_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // removes links, never what they point to
}

bool Stage::place(const std::vector<File>& files, std::vector<Placed>& placed, std::string& error) {
  std::unordered_set<std::string> taken = namesHere();
  uint32_t next = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(::getpid()) << 16;
  auto undo = [&] {
    for (const Placed& p : placed) ::unlink(p.name.c_str());
    placed.clear();
  };
  for (const File& f : files) {
    std::string target = f.wanted;
    const std::string extension = extensionOf(f.wanted);
    for (int tries = 0;; ++tries) {
      if (tries > 100000) {
        error = "no free name for " + f.wanted;
        undo();
        return false;
      }
      if (taken.count(upper(target)) == 0) {
        const int e = moveNew(fd_, f.slot, target);
        if (e == 0) break;
        if (e != EEXIST) {
          error = "cannot write " + target + ": " + std::strerror(e);
          undo();
          return false;
        }
      }
      taken.insert(upper(target));
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", ++next);
      target = hex + extension;
    }
    taken.insert(upper(target));
    placed.push_back({f.wanted, target});
  }
  return true;
}

unsigned long long freeRoom() {
  struct statvfs st;
  if (::statvfs(".", &st) != 0) return ULLONG_MAX;
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

bool roomFor(unsigned long long bytes) { return bytes <= freeRoom(); }

}  // namespace kq::unpack
