#pragma once
// The POSIX file system that makePosixFileSystem builds, declared here so
// that its tests can reach the pieces that a real run cannot provoke at will
// (a file replaced between open and lock, a file system without
// RENAME_NOREPLACE).
#include <functional>
#include <string>

#include "platform/fs.h"
#include "platform/paths.h"

namespace kq {

// The file error an errno value of a failed open, unlink, rename or
// directory call stands for.
FileError fileErrorFromErrno(int error);

// Renames without replacing by link() and unlink(), for file systems whose
// rename knows no RENAME_NOREPLACE; the target name is never overwritten.
FileError renameByLink(const std::string& from, const std::string& to);

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(PathResolver& paths) : paths_(paths) {}

  OpenResult open(std::string_view path, OpenMode mode) override;
  FileError remove(std::string_view path) override;
  FileError rename(std::string_view from, std::string_view to) override;
  FileError replace(std::string_view from, std::string_view to) override;
  std::optional<FileInfo> stat(std::string_view path) override;
  bool setStamp(std::string_view path, DosStamp stamp) override;
  std::vector<DirEntry> find(std::string_view pattern, uint8_t attributes) override;
  SearchResult search(std::string_view pattern, uint8_t attributes) override;
  FileError makeDir(std::string_view path) override;
  FileError removeDir(std::string_view path) override;
  bool heldByAnother(std::string_view path) override;
  FileError syncDir(std::string_view path) override;
  FileError changeDir(std::string_view path) override;
  std::string currentDir() override;
  std::optional<std::string> hostPath(std::string_view path) override;

  // Runs between opening a host file and taking its lock, with the host
  // path: the moment in which another program may replace the file.
  std::function<void(const std::string&)> beforeLock;

 private:
  PathResolver& paths_;
};

}  // namespace kq
