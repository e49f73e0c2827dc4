#pragma once
// One file database file FILESn.BBS: a directory record of 96 bytes for each
// directory, followed by a 32-byte record for each file directly in it. The
// board trusts what it finds there, so the new database is written as
// FILESn.TMP beside it and takes the old one's place only once complete: a
// run that fails or is killed half-way leaves the old database as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "common/replacement.h"
#include "platform/host.h"

namespace kq::filedb {

constexpr std::size_t kDirectoryRecord = 96;
constexpr std::size_t kFileRecord = 32;
constexpr std::size_t kNameField = 18;  // zero-terminated
// File records go out in batches of at most this many per write.
constexpr std::size_t kBatchRecords = 1999;

// A write, sync or rename of the database failed (what, and why); the new
// file is dropped.
struct DatabaseFailure {
  std::string what;
};

class DatabaseFile {
 public:
  // `name` is "%sFILES%d.BBS"; the new file is written as "%sFILES%d.TMP".
  // Without commit(): the new file is removed when it goes, the old one left
  // alone.
  DatabaseFile(Host& host, std::string name, std::string tempName);

  // Creates the new file empty, held exclusively; the error when it cannot.
  FileError create();

  // `path`: upper case, ending with a backslash, shorter than the record.
  void directoryRecord(const std::string& path);
  // `name`: upper case, shorter than its field.
  void fileRecord(const std::string& name, const DirEntry& entry);
  // Writes the file records collected so far.
  void endDirectory();

  // Puts the new file on disk and in the old one's place.
  void commit();

 private:
  void write(const void* data, std::size_t n);
  [[noreturn]] void fail(const std::string& what);

  std::string name_, tempName_;
  Replacement replacement_;
  std::vector<uint8_t> batch_;
};

}  // namespace kq::filedb
