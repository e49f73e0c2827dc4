#pragma once
// A file written under a temporary name beside the one it is to replace,
// so that the board finds the old file or the complete new one under that
// name, never a part of it (also after a crash or a full disk).
#include <memory>
#include <string>

#include "platform/host.h"

namespace kq::usrmigr {

class Replacement {
 public:
  // `temp` must name no file the caller still needs. Opens it exclusively
  // and empties it; check ok() before use.
  Replacement(Host& host, std::string target, std::string temp);
  // Without commit(): the temporary file is removed, the target untouched.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool ok() const { return file_ != nullptr; }
  FileError error() const { return error_; }
  File& file() { return *file_; }

  // Puts the temporary file on stable storage and renames it over the
  // target. False (error() tells why) when any step fails; the target is
  // then as it was.
  bool commit();

 private:
  Host& host_;
  std::string target_, temp_;
  std::unique_ptr<File> file_;
  FileError error_;
  bool committed_ = false;
};

}  // namespace kq::usrmigr
