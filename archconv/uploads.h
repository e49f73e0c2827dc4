#pragma once
// The board's upload description file UPLOADS.DSC: 1195-byte records, one
// per uploaded file (name, uploader, size, 20 description lines). The
// converter changes only a record's name and size.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host.h"

namespace kq::archconv {

constexpr std::size_t kUploadRecordSize = 1195;
constexpr std::size_t kUploadNameWidth = 14;
constexpr std::size_t kUploadSizeOffset = 68;

enum class UploadUpdate { Updated, NoRecord, NameTooLong, Unopened, WriteFailed };

// Finds the first whole record named `oldName` (byte for byte) and gives it
// `newName` and, when known, `newSize`, written back in place while other
// programs are kept out of the file. A name that does not fit the field
// with its terminating zero leaves the record as it is.
UploadUpdate updateUploadRecord(Host& host, const std::string& path, const std::string& oldName,
                                const std::string& newName, std::optional<uint64_t> newSize);

}  // namespace kq::archconv
