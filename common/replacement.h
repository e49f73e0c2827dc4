#pragma once
// A file written under a temporary name beside the one it is to replace, so
// that the board finds the old file or the complete new one under that name,
// never a part of it (also after a crash, a kill or a full disk).
#include <memory>
#include <string>

#include "platform/host.h"

namespace kq {

class Replacement {
 public:
  // `temp` must name no file the caller still needs. `program` begins the
  // warning line of commit().
  Replacement(Host& host, std::string target, std::string temp, std::string program);
  // Without a commit that renamed it: the temporary file is removed, the
  // target untouched.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Opens the temporary file exclusively and empties it; the error when it
  // cannot (another run writing it keeps its bytes).
  FileError create();
  File& file() { return *file_; }

  // Puts the temporary file on stable storage and renames it over the
  // target while still holding it. An error when either fails; the target
  // is then as it was. A failing sync of the directory after the rename
  // is only a warning on standard error: the new file is in place, and
  // every reader finds it.
  FileError commit();

 private:
  Host& host_;
  std::string target_, temp_, program_;
  std::unique_ptr<File> file_;
  bool committed_ = false;
};

}  // namespace kq
