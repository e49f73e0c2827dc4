#pragma once
// What the inbound searches take: received files are worked on only as
// regular files. A symbolic link, a directory or a device found under a
// bundle, packet or TIC name is passed over, never opened for writing and
// never deleted through.
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/fs.h"

namespace kq::mail {

// Every entry the inbound searches look at, so that those passed over are
// named rather than missed in silence.
constexpr uint8_t kInboundSearch = attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive |
                                   attr::kDirectory | attr::kDevice;

// True for a regular file; otherwise one line on standard error names the
// entry (as `shown`) and why it is left where it is.
bool takeReceived(Console& out, const DirEntry& entry, const std::string& shown);

}  // namespace kq::mail
