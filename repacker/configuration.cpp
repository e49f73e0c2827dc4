/*
 * Reads the settings in one forward pass, choosing each line by its physical number.
 * levelSectionOfLine turns a number into an index of the level table, and levelOf checks the value
 * stored there. Doubtful or absent levels only bring a message and count as 0, no limit, so a
 * damaged file purges less rather than more; a file that cannot be opened or lacks the prefix line
 * ends the program.
 */
#include "repacker/configuration.h"

#include "common/format.h"
#include "common/lines.h"
#include "platform/exit.h"

namespace kq::repack {
namespace {

// A level line as a 16-bit purge level. The board keeps levels as signed
// 16-bit numbers; a value that does not fit (or a negative one) would purge
// far more than asked for, so such a section is taken as having no limit.
int32_t levelOf(Host& host, std::string_view path, int line, const std::string& text) {
  int32_t value = readNumber(text);
  if (value >= 0 && value <= 32767) return value;
  host.console.error(format("kqrepack: %.*s line %d: purge level %d is not between 0 and 32767; "
                            "section %d is taken as having no limit",
                            static_cast<int>(path.size()), path.data(), line, value,
                            levelSectionOfLine(line)));
  return 0;
}

// Strips trailing bytes of value 15 or less, which covers CR, LF and tab; a trailing space (32)
// stays part of the prefix.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 15) text.pop_back();
  return text;
}

}  // namespace

int levelSectionOfLine(int line) {
  if (line >= kFirstLevelLine && line <= kLastLowLevelLine) return line - kFirstLevelLine + 1;
  if (line >= kFirstHighLevelLine && line <= kLastLine) return line - kFirstHighLevelLine + 41;
  return 0;
}

RepackConfig readConfiguration(Host& host, std::string_view path) {
  OpenResult opened = host.fs.open(path, OpenMode{Access::Read, Share::DenyNone,
                                                  Disposition::OpenExisting});
  if (!opened) {
    host.console.clear();
    host.console.print("KQREPACK: Configuration File %.*s Not Found -- abort\n",
                       static_cast<int>(path.size()), path.data());
    exitProgram(1);
  }
  RepackConfig config;
  PhysicalLineReader reader(*opened.file);
  std::string line;
  while (reader.lineNumber() < kLastLine && reader.next(line)) {
    int number = reader.lineNumber();
    if (number == kMultitaskerLine) {
      config.multitasker = !line.empty() && line[0] != '0';
    } else if (number == kPrefixLine) {
      // The prefix line lies between the two level ranges, so testing it first hides no level.
      config.sectionPrefix = withoutLineEnd(line);
    } else if (int section = levelSectionOfLine(number)) {
      config.levels[static_cast<std::size_t>(section)] = levelOf(host, path, number, line);
    }
  }
  // Taken after the loop, this tells how far the file went: below 497 there is no prefix, from 497
  // to 935 some high levels keep their initial 0.
  int last = reader.lineNumber();
  opened.file->close();
  if (last < kPrefixLine) {
    host.console.error(format("kqrepack: %.*s ends at line %d, before the section path on line "
                              "%d - Abort",
                              static_cast<int>(path.size()), path.data(), last, kPrefixLine));
    exitProgram(1);
  }
  if (last < kLastLine) {
    host.console.error(format("kqrepack: %.*s ends at line %d; sections whose purge level line "
                              "is missing have no limit",
                              static_cast<int>(path.size()), path.data(), last));
  }
  return config;
}

}  // namespace kq::repack
