#pragma once
// The tosser's pieces that other parts and tools call: the stored form of a
// message text, a one-packet entry for tools and the fuzzer, and the rollback
// file that makes a killed toss repeatable.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config.h"
#include "mailproc/context.h"

namespace kq::mail {

// Longest stored line, before its carriage return.
constexpr std::size_t kStoredLineWidth = 79;

// The body the tosser stores for a message text (the bytes from the text
// position up to, not including, the text's NUL).
std::string storedBody(std::string_view text);

// Tosses one packet file into the sections of `config` (section names are
// upper-cased here as the driver does) and returns the exit code the run
// would end with (0 when the packet was read to its end). The packet and its
// rollback file are left in place. `total` receives the message count.
int tossPacketFile(Host& host, const Settings& config, const std::string& packetPath,
                   int32_t* total = nullptr);

// The rollback file beside a packet: the extension's last character
// replaced by '$' ("C:\IN\0A1B2C3D.PKT" -> "C:\IN\0A1B2C3D.PK$").
std::string rollbackPath(std::string_view packetPath);

// Start of the packet passes: every rollback file of the inbound directory
// whose packet still exists rolls back what its toss appended (where nobody
// else has appended since), so that the packet is tossed again from scratch;
// a rollback file whose packet is gone belonged to a finished toss and is
// removed.
void recoverInterruptedTosses(MailContext& ctx, const std::string& inboundPrefix);

}  // namespace kq::mail
