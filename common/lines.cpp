#include "common/lines.h"

#include <cstdint>

namespace kq {

bool readLine(File& file, std::size_t limit, std::string& line, bool textMode, bool* hitEnd) {
  line.clear();
  if (hitEnd) *hitEnd = false;
  if (limit < 2) return false;  // fgets with room for the NUL alone reads nothing
  while (line.size() < limit - 1) {
    int c = file.getByte();
    if (c < 0) {
      if (hitEnd) *hitEnd = true;
      break;
    }
    if (textMode && c == '\r') {
      // CR LF arrives as LF alone; a CR not followed by LF stays, and the
      // byte after it is read again as the next character.
      int next = file.getByte();
      if (next == '\n') {
        c = '\n';
      } else if (next >= 0) {
        file.seek(file.tell() - 1);
      }
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

int32_t readNumber(std::string_view text) {
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic: an overlong number wraps in 32 bits as the board's
  // own conversion does, without undefined behaviour.
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace kq
