#pragma once
// The board's KQINFOxx.INF, a text file of lines, and the USERINFO.TXT
// made from it.
#include <array>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace kq::usrinf {

constexpr std::size_t kInfoLines = 15;
// Each line is read into a buffer of 80 bytes: 79 characters are kept and
// the rest of a longer line is dropped.
constexpr std::size_t kLineKeep = 79;

using InfoLines = std::array<std::string, kInfoLines>;

// The first 15 lines, each as a text (up to a NUL) without the characters
// below 15 (CR, LF) at its end; lines the file does not have are empty.
// nullopt when reading fails (file.error() tells why).
std::optional<InfoLines> readInfoLines(File& file);

// The USERINFO.TXT bytes: the caller's name (lines 7 and 8), the number of
// line 5, "8", the number of line 12 times 60, and "LOCAL" or the fourth
// character of line 4; every line ended by CR LF. Without a fourth
// character the file ends after its fourth line.
std::string userInfoText(const InfoLines& lines);

}  // namespace kq::usrinf
