#include "archconv/uploads.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kq::archconv {
namespace {

using Record = std::array<char, kUploadRecordSize>;

// The record's file name: up to its zero, or the whole field when it has
// none.
std::string_view recordName(const Record& r) {
  const char* end = std::find(r.data(), r.data() + kUploadNameWidth, '\0');
  return std::string_view(r.data(), static_cast<std::size_t>(end - r.data()));
}

bool readRecord(File& file, Record& r) {
  return file.read(r.data(), r.size()) == static_cast<int64_t>(r.size());
}

}  // namespace

UploadUpdate updateUploadRecord(Host& host, const std::string& path, const std::string& oldName,
                                const std::string& newName, std::optional<uint64_t> newSize) {
  OpenResult opened =
      host.fs.open(path, OpenMode{Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting});
  if (!opened) return UploadUpdate::Unopened;
  File& file = *opened.file;
  Record r;
  // A short last record is no record: it is neither matched nor written.
  for (int64_t at = 0; readRecord(file, r); at += static_cast<int64_t>(r.size())) {
    if (recordName(r) != oldName) continue;
    if (newName.size() >= kUploadNameWidth) return UploadUpdate::NameTooLong;
    std::memcpy(r.data(), newName.c_str(), newName.size() + 1);
    if (newSize) {
      const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(*newSize, UINT32_MAX));
      for (int i = 0; i < 4; ++i) r[kUploadSizeOffset + i] = static_cast<char>(size >> (8 * i));
    }
    if (!file.seek(at) || !file.write(r.data(), r.size()) || !file.close()) return UploadUpdate::WriteFailed;
    return UploadUpdate::Updated;
  }
  return UploadUpdate::NoRecord;
}

}  // namespace kq::archconv
