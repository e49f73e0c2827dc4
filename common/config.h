#pragma once
// The board's system configuration file KQ-BBS.CFG: a text file whose
// settings are known by their line numbers alone. KQMAIL and LISTGEN share
// one value line reader; KQREPACK and KQBFETCH read the same file by rules
// of their own, offered here as well.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace kq {

constexpr int kSectionCount = 80;

struct SectionEntry {
  std::string name;      // at most 29 characters (a 30-byte slot)
  char kind = 0;         // 'E' echo, 'N' net mail, anything else not packed
  uint16_t feedNet = 0;  // 0 = no feed
  uint16_t feedNode = 0; // 32768 or more keeps an echo section from being packed
  std::string sendCode;  // at most two characters
};

// What KQMAIL keeps of the configuration file.
struct Settings {
  uint16_t multitasker = 0;  // line 5
  uint16_t baud = 0;         // line 38
  uint16_t ownNode = 0;      // line 242
  uint16_t ownNet = 0;       // line 243
  uint16_t destNode = 0;     // line 247
  uint16_t destNet = 0;      // line 248
  std::string sectionPrefix; // line 497
  std::string listingPath;   // line 499
  std::array<SectionEntry, kSectionCount> sections;  // entry k-1 is section k
};

// Fixed texts, exit codes and line counts of the readers.
constexpr const char* kConfigNotFound = "Configuration File %s Not Found -- abort\n";
constexpr const char* kPrematureEnd = "Premature End of File or Empty Line Found -- Abort\n";
constexpr int kPrematureEndExit = 2;
constexpr int kKqmailValueLines = 976;
// The board's program ends with 0 here; ours ends as when the file ends
// early, so that a cron job hears of a run that did nothing.
constexpr int kKqmailNotFoundExit = 2;
constexpr int kListgenValueLines = 565;
constexpr int kListgenNotFoundExit = 3;

// KQREPACK reads physical lines up to line 936.
namespace repack_config {
constexpr std::size_t kLineBuffer = 89;  // at most 88 characters a line
constexpr int kLastLine = 936;
constexpr const char* kNotFound = "KQREPACK: Configuration File %s Not Found -- abort\n";
constexpr int kNotFoundExit = 1;
}  // namespace repack_config

// KQBFETCH reads values 1 to 62; its messages name no path and carry no line
// end (the program ends its lines itself).
namespace bfetch_config {
constexpr std::size_t kPieceBuffer = 65;  // at most 64 characters a piece
constexpr int kValues = 62;
constexpr const char* kNotFound = "Configuration File Not Found -- aborted.";
constexpr int kNotFoundExit = 2;
constexpr const char* kPrematureEnd = "Premature End of File or Empty Line Found -- Abort.";
constexpr int kPrematureEndExit = 5;
}  // namespace bfetch_config

// The not-found end of KQMAIL, LISTGEN and KQREPACK: clears the screen,
// prints `message` (a format with one %s) with the path and exits.
[[noreturn]] void configNotFound(Console& console, const char* message, std::string_view path,
                                 int code);

// The shared reader of KQMAIL and LISTGEN: returns the next value line (at
// most 36 characters, trailing blanks, ';' and codes 0-15 dropped, NONE in
// any case as NONE). Lines that are empty after trimming are skipped, not
// counted. At the end of the file it clears the screen, prints "Premature End
// of File or Empty Line Found -- Abort\n" and exits with code 2.
class ValueLineReader {
 public:
  ValueLineReader(File& file, Console& console) : file_(file), console_(console) {}
  std::string next();

 private:
  File& file_;
  Console& console_;
};

// KQMAIL's load: 976 value lines. A missing file clears the screen, prints
// "Configuration File %s Not Found -- abort\n" and exits with code 0.
Settings loadConfig(Host& host, std::string_view path);

// LISTGEN's load: 565 value lines, the same messages, exit code 3 for a
// missing file; returns the values of lines 1 to 565 (index 0 = line 1),
// single letters upper-cased.
std::vector<std::string> loadValueLines(Host& host, std::string_view path, int lines,
                                        int missingExitCode);

// KQREPACK's reader: every physical line counted, each read as fgets with an
// 89-byte buffer (at most 88 characters, a longer line continues as the next
// line). Returns false at the end of the file.
class PhysicalLineReader {
 public:
  explicit PhysicalLineReader(File& file) : file_(file) {}
  bool next(std::string& line);
  int lineNumber() const { return number_; }

 private:
  File& file_;
  int number_ = 0;
};

// KQBFETCH's reader: lines of at most 64 characters, upper-cased; the value
// is the text before the first ';' less leading and trailing blanks; a line
// without ';', with ';' first or only blanks before it is skipped and not
// counted. Returns false at the end of the file.
class SemicolonValueReader {
 public:
  explicit SemicolonValueReader(File& file) : file_(file) {}
  bool next(std::string& value);

 private:
  File& file_;
};

}  // namespace kq
