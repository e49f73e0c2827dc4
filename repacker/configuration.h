#pragma once
// What the repacker takes from the board's system configuration file. It
// counts every physical line (an empty line counts too), unlike the value
// line reader of the mail processor.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config.h"
#include "platform/host.h"

namespace kq::repack {

struct RepackConfig {
  bool multitasker = false;   // line 5: any first character but '0'
  std::string sectionPrefix;  // line 497, less its line end
  // Configured purge level of section n at index n (0 = no limit). Sections
  // 1 to 39 come from lines 447 to 485, 41 to 80 from lines 897 to 936;
  // section 40 has no line and so no limit.
  std::array<int32_t, kSectionCount + 1> levels{};

  int32_t level(int section) const { return levels[static_cast<std::size_t>(section)]; }
};

// Line numbers of the file.
constexpr int kMultitaskerLine = 5;
constexpr int kFirstLevelLine = 447;  // section 1
constexpr int kLastLowLevelLine = 485;  // section 39
constexpr int kPrefixLine = 497;
constexpr int kFirstHighLevelLine = 897;  // section 41
constexpr int kLastLine = 936;            // section 80

// Reads the file named on the command line. A missing file clears the
// screen, prints "KQREPACK: Configuration File %s Not Found -- abort\n" and
// ends with exit code 1. A file that ends before the section path prefix
// ends the program with exit code 1 and a line on stderr, since without the
// prefix no section can be found; levels on missing later lines are 0.
RepackConfig readConfiguration(Host& host, std::string_view path);

// The section a purge level line belongs to, or 0 for any other line.
int levelSectionOfLine(int line);

}  // namespace kq::repack
