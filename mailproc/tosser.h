#pragma once
// The tosser's pieces that other parts and tools call: the stored form of a
// message text, and a one-packet entry for tools and the fuzzer.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/section.h"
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
// toss journal are left in place, as after a toss killed before the
// packet's deletion; `journal` receives the journal's path (empty when the
// toss recorded nothing). `total` receives the message count.
int tossPacketFile(Host& host, const Settings& config, const std::string& packetPath,
                   int32_t* total = nullptr, std::string* journal = nullptr);

// Every packed message of an open packet (positioned after its header) as
// the tosser would store it, in order, without storing anything: the
// section it goes to (0 when there is none), its header (number, next
// offset and body length not yet set) and its stored body. `take` says
// whether to go on.
void forEachStoredMessage(MailContext& ctx, File& packet,
                          const std::function<bool(int section, const MessageHeader& header,
                                                   std::string_view body)>& take);

}  // namespace kq::mail
