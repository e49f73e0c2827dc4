#pragma once
// A file system for tests of what survives a power cut or a full disk, over
// the real one (in the spirit of LevelDB's FaultInjectionTestEnv).
//
// It keeps a model of the host's stable storage for one directory tree: a
// file's bytes are durable as of its last sync() (as they stood when the
// model was taken, for files that existed then), and a directory's names as
// of its last syncDir() (or the model's start). powerCut() turns the tree
// into what a machine would find on its disk after losing power: every name
// created, removed or renamed since its directory's last sync comes back or
// goes, and every file holds its durable bytes, nothing written after its
// last sync. Files open at the cut are dead (every call fails, as in a
// process that is gone), and so is the file system until revive(); what
// the programs still do on the way out reaches no file.
//
// The cut can come by itself before the n-th change (a write, truncate,
// sync, stamp, create, remove, rename or directory sync), so that a test
// can run a program once to count its changes and then cut it at every one
// of them. Writes can also fail as on a full disk (ENOSPC), and reads of
// chosen files as on a bad sector (EIO).
//
// Directories themselves are taken as durable once made; only the files in
// them are modelled. Files that outside programs write into the tree are
// found when their directory is synced or the power is cut.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"

namespace kq::testing {

class FaultInjectionFileSystem : public ForwardingFileSystem {
 public:
  // `root` is the host path of the tree modelled (a TempDir's path).
  FaultInjectionFileSystem(FileSystem& inner, std::string root);
  ~FaultInjectionFileSystem() override;

  // Cuts the power right before the n-th change from now (1: the next one);
  // 0 never.
  void cutBeforeChange(int64_t n);
  // Changes made since the file system was made (or last revived).
  int64_t changes() const { return changes_; }
  // Cuts the power now.
  void powerCut();
  bool isCut() const { return cut_; }
  // The power is back: calls work again on the files as the cut left them,
  // which are now all durable.
  void revive();

  // Writes fail with ENOSPC once `bytes` more have been written; nullopt
  // gives room without end again.
  void setRoom(std::optional<int64_t> bytes) { room_ = bytes; }
  // Writes that failed for want of room.
  int fullWrites() const { return fullWrites_; }

  // Reads of the files opened from now on whose path ends in `suffix`
  // (compared ignoring case) fail with EIO once they reach byte `from`.
  void failReads(std::string suffix, int64_t from) { badReads_.push_back({std::move(suffix), from}); }
  // Opens of files whose path ends in `suffix` (ignoring case) fail with
  // `error`.
  void failOpens(std::string suffix, FileError error) { badOpens_.push_back({std::move(suffix), error}); }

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
  FileError syncDir(std::string_view path) override;
  bool heldByAnother(std::string_view path) override { return !cut_ && inner_.heldByAnother(path); }

 private:
  class FaultFile;
  friend class FaultFile;

  struct Node {
    int fd = -1;  // held open, so that its inode number is never reused
    std::optional<std::string> durable;  // nullopt: never synced, empty after a cut
  };

  // False (and the power cut) when this change is the one to cut before,
  // or the power is off already.
  bool change();
  // Counts a write of n bytes against the room left; false when it does
  // not fit.
  bool takeRoom(std::size_t n);
  void snapshot();
  void forget();
  ino_t know(const std::string& hostPath);
  void fileSynced(ino_t inode);
  std::map<std::string, ino_t> listing(const std::string& hostDir);

  std::string root_;
  std::map<ino_t, Node> nodes_;
  std::map<std::string, std::map<std::string, ino_t>> durableDirs_;  // host dir -> names
  std::set<FaultFile*> open_;
  int64_t changes_ = 0;
  int64_t cutAt_ = 0;  // absolute change number; 0 never
  bool cut_ = false;
  std::optional<int64_t> room_;
  int fullWrites_ = 0;
  struct BadReads {
    std::string suffix;
    int64_t from;
  };
  std::vector<BadReads> badReads_;
  struct BadOpens {
    std::string suffix;
    FileError error;
  };
  std::vector<BadOpens> badOpens_;
};

}  // namespace kq::testing
