#include "doorinfo/info_file.h"

#include "common/format.h"
#include "common/lines.h"

namespace kq::usrinf {
namespace {

// Line numbers as the board counts them, from 1.
const std::string& line(const InfoLines& lines, std::size_t number) { return lines[number - 1]; }

// A line as the text the board's software saw: up to its first NUL, and
// without the control characters below 15 at its end.
std::string asText(std::string bytes) {
  bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
  while (!bytes.empty() && static_cast<unsigned char>(bytes.back()) < 15) bytes.pop_back();
  return bytes;
}

}  // namespace

std::optional<InfoLines> readInfoLines(File& file) {
  InfoLines lines;
  for (std::string& text : lines) {
    std::string bytes;
    int c;
    while ((c = file.getByte()) >= 0) {
      if (bytes.size() < kLineKeep) bytes.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (c < 0 && file.error() != FileError::None) return std::nullopt;
    text = asText(std::move(bytes));
    if (c < 0) break;  // the rest of the lines stay empty
  }
  return lines;
}

std::string userInfoText(const InfoLines& lines) {
  const int32_t minutes = readNumber(line(lines, 12));
  // 32-bit arithmetic, as the number was read: a number past it wraps.
  const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(minutes) * 60u);
  std::string out = line(lines, 7) + " " + line(lines, 8) + "\r\n";
  out += format("%ld\r\n", static_cast<long>(readNumber(line(lines, 5))));
  out += "8\r\n";
  out += format("%ld\r\n", static_cast<long>(seconds));
  const std::string& session = line(lines, 4);
  if (session.size() >= 4) {
    out += session[3] == '0' ? std::string("LOCAL") : std::string(1, session[3]);
    out += "\r\n";
  }
  return out;
}

}  // namespace kq::usrinf
