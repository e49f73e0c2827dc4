/*
 * Builds section and configuration files as byte strings for the tests and reads section files
 * back. sectionBytes writes an 8-byte section header and appends messageBytes for each message, a
 * 256-byte header with the body behind it. walk follows the next offsets through such a file and
 * stops at the first break in the chain. Writer and reader share the same fixed field offsets, so
 * a field moved in one must move in the other.
 */
#include "repacker/tests/fixture.h"

#include <ctime>

namespace kq::repack::testing {
namespace {

// Stores the low byte first, 0x1234 as 34 12, into bytes that must already exist, since the string
// is not grown.
void put16(std::string& s, std::size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::size_t at, uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}
// Text is cut to width - 1 characters, so a 36-byte field takes 35 and keeps its closing zero from
// the zero-filled header.
void putText(std::string& s, std::size_t at, std::size_t width, const std::string& text) {
  for (std::size_t i = 0; i < text.size() && i + 1 < width; ++i) s[at + i] = text[i];
}
std::string textAt(const std::string& s, std::size_t at, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width && s[at + i] != '\0'; ++i) out += s[at + i];
  return out;
}
uint16_t get16(const std::string& s, std::size_t at) {
  // Without the casts to uint8_t a byte from 0x80 up would be sign-extended and spoil the upper
  // bits.
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

}  // namespace

uint32_t get32(const std::string& s, std::size_t at) {
  return get16(s, at) | static_cast<uint32_t>(get16(s, at + 2)) << 16;
}

std::string entryText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  // Gives exactly 24 characters, as in "Tue May 21 14:03:07 1991". The day is padded with a zero
  // because readers go by fixed positions.
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", days[tm.tm_wday],
                months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf;
}

std::vector<Msg> numbered(int n) {
  std::vector<Msg> out;
  for (int i = 1; i <= n; ++i) {
    Msg m;
    m.number = i;
    // Entry times rise by a minute with each number, so the order by age is the order by number.
    m.entry = entryText(kNow - 30 * kDay + i * 60);
    m.subject = "M" + std::to_string(i);
    m.body = "Body of message " + std::to_string(i) + "\rSecond line\r";
    out.push_back(m);
  }
  return out;
}

// nextOffset counts from the start of the file, not from this message, so the caller has to work
// it out.
std::string messageBytes(const Msg& m, int32_t nextOffset) {
  std::string h(256, '\0');
  put32(h, 0, static_cast<uint32_t>(m.number));
  put16(h, 6, m.recipientRef);
  // Width 25 lets the full 24 characters in, at 8 to 31; the line feed follows at 32 and a zero at
  // 33.
  putText(h, 8, 25, m.entry);
  h[8 + 24] = '\n';
  h[36] = 0;
  h[45] = static_cast<char>(m.received);
  h[54] = m.flagged ? 1 : 0;
  h[55] = m.deleted ? 1 : 0;
  putText(h, 56, 72, m.subject);
  putText(h, 128, 36, m.from);
  putText(h, 164, 36, m.to);
  put32(h, 204, static_cast<uint32_t>(nextOffset));
  put32(h, 208, m.boardField);
  // The length has 16 bits, so a body may have at most 65535 bytes; 65536 would be stored as 0 and
  // walk would report a wrong next offset.
  put16(h, 212, static_cast<uint32_t>(m.body.size()));
  put16(h, 214, 0x000C);
  return h + m.body;
}

std::vector<Msg> boardMail(int n, std::size_t bodyLength, int deletedEvery, int deletedAt) {
  std::vector<Msg> messages = numbered(n);
  for (Msg& m : messages) {
    m.body = std::string(bodyLength, static_cast<char>('a' + m.number % 26)) + "\r";
    // With 10 and 7, messages 7, 17, 27 and so on are deleted. deletedEvery must not be 0, and
    // deletedAt must be below it to match at all.
    m.deleted = m.number % deletedEvery == deletedAt;
  }
  return messages;
}

std::string sectionFile(int n, bool temp) {
  char name[32];
  std::snprintf(name, sizeof name, "MSGS/SEC%02d%s", n, temp ? ".TMP" : "");
  return name;
}

// Writes highest and count as given, without comparing them with the messages, so a header that
// disagrees with its messages can be built too.
std::string sectionBytes(const std::vector<Msg>& messages, int32_t highest, int32_t count) {
  std::string s(8, '\0');
  put32(s, 0, static_cast<uint32_t>(highest));
  put32(s, 4, static_cast<uint32_t>(count));
  for (const Msg& m : messages) {
    // s.size() is still the offset of this message here: a first message with a 100-byte body gets
    // 8 + 256 + 100 = 364.
    s += messageBytes(m, static_cast<int32_t>(s.size() + 256 + m.body.size()));
  }
  return s;
}

std::string sectionBytes(const std::vector<Msg>& messages) {
  // Takes the last number as the highest, which holds only for messages in ascending order.
  return sectionBytes(messages, messages.empty() ? 0 : messages.back().number,
                      static_cast<int32_t>(messages.size()));
}

std::vector<int32_t> Walked::numbers() const {
  std::vector<int32_t> out;
  for (const Msg& m : messages) out.push_back(m.number);
  return out;
}

Walked walk(const std::string& s) {
  Walked w;
  if (s.size() < 8) {
    w.problem = "shorter than a section header";
    return w;
  }
  w.highest = static_cast<int32_t>(get32(s, 0));
  w.count = static_cast<int32_t>(get32(s, 4));
  std::size_t at = 8;
  int32_t last = 0, max = 0;
  while (at < s.size()) {
    if (at + 256 > s.size()) {
      w.problem = "header cut short at " + std::to_string(at);
      return w;
    }
    Msg m;
    m.number = static_cast<int32_t>(get32(s, at));
    m.entry = textAt(s, at + 8, 24);
    m.recipientRef = get16(s, at + 6);
    m.received = static_cast<uint8_t>(s[at + 45]);
    m.flagged = s[at + 54] != 0;
    m.deleted = s[at + 55] != 0;
    m.subject = textAt(s, at + 56, 72);
    m.from = textAt(s, at + 128, 36);
    m.to = textAt(s, at + 164, 36);
    std::size_t length = get16(s, at + 212);
    uint32_t next = get32(s, at + 204);
    // Demanding the exact offset also moves the walk on by at least 256 bytes a message, so it
    // must come to an end.
    if (next != at + 256 + length) {
      w.problem = "message " + std::to_string(m.number) + ": next offset " + std::to_string(next) +
                  " instead of " + std::to_string(at + 256 + length);
      return w;
    }
    if (next > s.size()) {
      w.problem = "message " + std::to_string(m.number) + " runs past the end";
      return w;
    }
    m.boardField = get32(s, at + 208);
    // The first message may have any number, since there is none before it to compare with.
    if (!w.messages.empty() && m.number <= last) {
      w.problem = "numbers do not ascend at " + std::to_string(m.number);
      return w;
    }
    m.body = s.substr(at + 256, length);
    last = m.number;
    max = std::max(max, m.number);
    w.messages.push_back(m);
    at = next;
  }
  // highest may lie above the numbers present but not below them. When the count is wrong as well,
  // its text replaces this one.
  if (max > w.highest) w.problem = "a message is numbered above the highest";
  if (w.count != static_cast<int32_t>(w.messages.size())) {
    w.problem = "count " + std::to_string(w.count) + " for " + std::to_string(w.messages.size()) +
                " messages";
  }
  return w;
}

int levelLine(int section) {
  if (section <= 39) return 446 + section;
  if (section == 40) return 0;
  return 896 + section - 40;
}

std::string configText(const std::string& prefix, const std::map<int, std::string>& lines) {
  std::string text;
  for (int n = 1; n <= 936; ++n) {
    auto it = lines.find(n);
    std::string value = it != lines.end() ? it->second : n == 497 ? prefix : "0";
    text += value + "\r\n";
  }
  return text;
}

}  // namespace kq::repack::testing
