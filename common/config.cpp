/*
 * Turns a text file whose settings are known by position into values a program can use.
 * readValueLines opens the file, pulls trimmed values from ValueLineReader and hands each with its
 * count to a callback: loadConfig stores it in the field the count stands for, loadValueLines
 * collects it in a vector. A missing or short file ends the run through fatal, so neither returns
 * a partial result. The two readers at the end trim and count by other rules and report the end of
 * the file by returning false.
 */
#include "common/config.h"

#include <functional>

#include "common/fatal.h"
#include "common/format.h"
#include "common/lines.h"

namespace kq {

namespace {

constexpr std::size_t kValueBuffer = 85;  // at most 84 characters a read
constexpr std::size_t kValueWidth = 36;   // only these can carry the value
constexpr std::size_t kNameWidth = 29;    // a 30-byte slot with its NUL
constexpr std::size_t kCodeWidth = 2;

// The readers work on C strings: a NUL byte ends the text there.
std::string_view untilNul(const std::string& s) {
  std::string_view v(s);
  return v.substr(0, v.find('\0'));
}

// Codes up to 15 include the CR and LF of a line end and the tab. The cast keeps characters above
// 127 from comparing as negative and being dropped too.
bool droppedAtEnd(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == ' ' || c == ';' || u <= 15;
}

// Keeps the low 16 bits of what readNumber returns, so a result of 65537 is stored as 1.
uint16_t low16(const std::string& value) { return static_cast<uint16_t>(readNumber(value)); }

// Where value line `line` goes in KQMAIL's settings; lines the map does not
// name are dropped.
void store(Settings& s, int line, const std::string& value) {
  auto in = [line](int first, int last) { return line >= first && line <= last; };
  auto section = [&s](int k) -> SectionEntry& { return s.sections[static_cast<std::size_t>(k - 1)]; };
  auto name = [&value] { return value.substr(0, kNameWidth); };
  auto code = [&value] { return value.substr(0, kCodeWidth); };

  // The branches that take value[0] need a non-empty value, which ValueLineReader ensures by
  // skipping empty ones.
  if (line == 5) s.multitasker = low16(value);
  else if (line == 38) s.baud = low16(value);
  else if (in(41, 50)) section(line - 41 + 1).name = name();
  else if (in(68, 77)) section(line - 68 + 11).name = name();
  else if (in(133, 152)) section(line - 133 + 21).name = name();
  else if (in(201, 240)) section(line - 201 + 1).kind = value[0];
  else if (line == 242) s.ownNode = low16(value);
  else if (line == 243) s.ownNet = low16(value);
  else if (line == 247) s.destNode = low16(value);
  else if (line == 248) s.destNet = low16(value);
  else if (in(249, 288)) section(line - 249 + 1).feedNet = low16(value);
  else if (in(289, 328)) section(line - 289 + 1).feedNode = low16(value);
  else if (in(329, 368)) section(line - 329 + 1).sendCode = code();
  else if (line == 497) s.sectionPrefix = value;
  else if (line == 499) s.listingPath = value;
  else if (in(737, 776)) section(line - 737 + 41).kind = value[0];
  else if (in(777, 816)) section(line - 777 + 41).feedNet = low16(value);
  else if (in(817, 856)) section(line - 817 + 41).feedNode = low16(value);
  else if (in(857, 896)) section(line - 857 + 41).sendCode = code();
  else if (in(937, 976)) section(line - 937 + 41).name = name();
}

// Opens the file, hands value lines 1 to `lines` to `take` (a single
// character upper-cased) and closes it.
void readValueLines(Host& host, std::string_view path, int lines, int missingExitCode,
                    const std::function<void(int, std::string&)>& take) {
  OpenResult opened = host.fs.open(path, OpenMode{Access::Read, Share::DenyNone,
                                                  Disposition::OpenExisting});
  if (!opened) {
    host.console.error(format("%s: %s", std::string(path).c_str(), describe(opened.error)));
    configNotFound(host.console, kConfigNotFound, path, missingExitCode);
  }
  ValueLineReader reader(*opened.file, host.console);
  for (int line = 1; line <= lines; ++line) {
    std::string value = reader.next();
    if (value.size() == 1) value = toUpper(value);
    take(line, value);
  }
  opened.file->close();
}

}  // namespace

void configNotFound(Console& console, const char* message, std::string_view path, int code) {
  console.clear();
  fatal(console, format(message, std::string(path).c_str()), code);
}

std::string ValueLineReader::next() {
  std::string piece;
  for (;;) {
    if (!readLine(file_, kValueBuffer, piece)) {
      console_.clear();
      fatal(console_, kPrematureEnd, kPrematureEndExit);
    }
    // The cut to 36 characters comes before the trimming, so a line with 36 blanks ahead of its
    // text comes out empty.
    std::string_view value = untilNul(piece).substr(0, kValueWidth);
    while (!value.empty() && droppedAtEnd(value.back())) value.remove_suffix(1);
    // A blank line therefore does not use up a number; an unused setting needs some text, such as
    // 0, to keep the later ones in place.
    if (value.empty()) continue;  // not a value line, and not counted
    if (toUpper(value) == "NONE") return "NONE";
    return std::string(value);
  }
}

Settings loadConfig(Host& host, std::string_view path) {
  Settings settings;
  readValueLines(host, path, kKqmailValueLines, kKqmailNotFoundExit,
                 [&settings](int line, std::string& value) { store(settings, line, value); });
  return settings;
}

std::vector<std::string> loadValueLines(Host& host, std::string_view path, int lines,
                                        int missingExitCode) {
  std::vector<std::string> values;
  // A negative count converted to size_t would be huge and make reserve throw.
  values.reserve(static_cast<std::size_t>(lines > 0 ? lines : 0));
  readValueLines(host, path, lines, missingExitCode,
                 [&values](int, std::string& value) { values.push_back(std::move(value)); });
  return values;
}

bool PhysicalLineReader::next(std::string& line) {
  if (!readLine(file_, repack_config::kLineBuffer, line)) return false;
  // Raised only after a successful read, so at the end of the file lineNumber still gives the last
  // line read.
  ++number_;
  return true;
}

bool SemicolonValueReader::next(std::string& value) {
  std::string piece;
  while (readLine(file_, bfetch_config::kPieceBuffer, piece)) {
    std::string_view text = untilNul(piece);
    std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) continue;
    std::string_view front = text.substr(0, semicolon);
    std::size_t first = front.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;  // ';' first, or only blanks before it
    // For "  c:\mail  ; in" the first non-blank is at 2 and the last at 8, so 7 characters remain
    // and the value becomes C:\MAIL.
    front = front.substr(first, front.find_last_not_of(' ') - first + 1);
    value = toUpper(front);  // the whole value replaced: nothing of a longer one stays
    return true;
  }
  return false;
}

}  // namespace kq
