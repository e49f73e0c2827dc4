#include "userconv/replacement.h"

namespace kq::usrmigr {

Replacement::Replacement(Host& host, std::string target, std::string temp)
    : host_(host), target_(std::move(target)), temp_(std::move(temp)) {
  // Open or create, then empty it under our lock: another run writing the
  // same temporary file keeps its bytes and this one fails.
  OpenResult opened = host_.fs.open(
      temp_, OpenMode{Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenOrCreate});
  if (!opened) {
    error_ = opened.error;
    return;
  }
  if (!opened.file->truncate(0)) {
    error_ = opened.file->error();
    opened.file->close();
    host_.fs.remove(temp_);
    return;
  }
  file_ = std::move(opened.file);
}

Replacement::~Replacement() {
  if (committed_ || !file_) return;
  file_->close();
  host_.fs.remove(temp_);
}

bool Replacement::commit() {
  if (!file_->sync()) {
    error_ = file_->error();
    return false;
  }
  if (FileError e = host_.fs.replace(temp_, target_); e != FileError::None) {
    error_ = e;
    return false;
  }
  committed_ = true;
  file_->close();
  // The new name is durable once its directory is.
  if (FileError e = syncDirOf(host_.fs, target_); e != FileError::None) {
    error_ = e;
    return false;
  }
  return true;
}

}  // namespace kq::usrmigr
