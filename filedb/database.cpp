/*
 * Builds the fixed-size records byte by byte and sends them to a temporary file that commit() puts
 * in the database's place. A directory record is written at once, while file records gather in
 * batch_, so endDirectory() has to run before the next directoryRecord() or the files would land
 * under the wrong directory. create() returns its error; later failures are thrown as
 * DatabaseFailure.
 */
#include "filedb/database.h"

#include <algorithm>
#include <cstring>

namespace kq::filedb {

namespace {

void put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
  put16(at, static_cast<uint16_t>(v));
  put16(at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

DatabaseFile::DatabaseFile(Host& host, std::string name, std::string tempName)
    : name_(std::move(name)), tempName_(std::move(tempName)), replacement_(host, name_, tempName_, "listgen") {
  batch_.reserve(kBatchRecords * kFileRecord);
}

// Opened, then emptied under our lock: another LISTGEN may be writing it.
FileError DatabaseFile::create() { return replacement_.create(); }

void DatabaseFile::write(const void* data, std::size_t n) {
  if (!replacement_.file().write(data, n)) fail("writing " + tempName_);
}

void DatabaseFile::fail(const std::string& what) {
  throw DatabaseFailure{what + " failed (" + describe(replacement_.file().error()) + ")"};
}

void DatabaseFile::directoryRecord(const std::string& path) {
  uint8_t record[kDirectoryRecord] = {};
  std::memcpy(record, path.data(), std::min(path.size(), kDirectoryRecord - 1));
  write(record, sizeof record);
}

void DatabaseFile::fileRecord(const std::string& name, const DirEntry& entry) {
  const std::size_t at = batch_.size();
  // The new bytes are zero, which leaves byte 0 zero, the mark of a file record, and ends a short
  // name.
  batch_.resize(at + kFileRecord, 0);
  uint8_t* record = batch_.data() + at;
  std::memcpy(record + 4, name.data(), std::min(name.size(), kNameField - 1));
  record[22] = entry.attributes;
  put16(record + 23, entry.stamp.time);
  put16(record + 25, entry.stamp.date);
  put32(record + 27, entry.size);
  // Records are added one at a time, so equality catches the limit: 1999 * 32 = 63,968 bytes in
  // one write.
  if (batch_.size() == kBatchRecords * kFileRecord) endDirectory();
}

void DatabaseFile::endDirectory() {
  if (batch_.empty()) return;
  write(batch_.data(), batch_.size());
  batch_.clear();
}

void DatabaseFile::commit() {
  endDirectory();
  if (const FileError e = replacement_.commit(); e != FileError::None)
    throw DatabaseFailure{"putting " + tempName_ + " in the place of " + name_ + " failed (" + describe(e) + ")"};
}

}  // namespace kq::filedb
