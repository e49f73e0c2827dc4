#include "common/replacement.h"

#include "common/format.h"

namespace kq {

Replacement::Replacement(Host& host, std::string target, std::string temp, std::string program)
    : host_(host), target_(std::move(target)), temp_(std::move(temp)), program_(std::move(program)) {}

Replacement::~Replacement() {
  if (committed_ || !file_) return;
  file_->close();
  host_.fs.remove(temp_);
}

FileError Replacement::create() {
  // Open or create, then empty it under our lock: another run writing the
  // same temporary file keeps its bytes and this one fails.
  OpenResult opened = host_.fs.open(
      temp_, OpenMode{Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenOrCreate});
  if (!opened) return opened.error;
  if (!opened.file->truncate(0)) {
    const FileError e = opened.file->error();
    opened.file->close();
    host_.fs.remove(temp_);
    return e == FileError::None ? FileError::Other : e;
  }
  file_ = std::move(opened.file);
  return FileError::None;
}

FileError Replacement::commit() {
  if (!file_->sync()) return file_->error();
  // Renamed while still held, so that no other run can empty it between.
  if (FileError e = host_.fs.replace(temp_, target_); e != FileError::None) return e;
  committed_ = true;
  file_->close();
  // The new name is durable once its directory is.
  if (FileError e = syncDirOf(host_.fs, target_); e != FileError::None)
    host_.console.error(format("%s: syncing the directory of %s failed (%s); the new file is in place",
                               program_.c_str(), target_.c_str(), describe(e)));
  return FileError::None;
}

}  // namespace kq
