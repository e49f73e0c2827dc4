#pragma once
// Writes a complete system configuration file KQ-BBS.CFG (976 value lines,
// CR LF) for a sample or benchmark board, every setting on the line the
// suite's readers take it from. Lines no program of the suite reads hold a
// harmless 0 or NONE.
#include <cstdint>
#include <string>
#include <vector>

namespace kq::tools {

struct BoardSection {
  std::string name;        // echo tag first; at most 29 characters
  char kind = 'E';         // E echo, N net mail, other letters not packed
  uint16_t feedNet = 0, feedNode = 0;
  std::string sendCode = "NN";
  int purgeLevel = 0;      // most messages kept by the repacker, 0 = no limit
};

struct BoardSpec {
  uint16_t ownNet = 100, ownNode = 5;
  uint16_t destNet = 100, destNode = 1;  // packet destination of the pack run
  uint16_t baud = 9600;
  std::string sectionPrefix = "C:\\MSGS\\";
  std::string listingPath = "C:\\FILES\\";
  std::string downloadPath1 = "C:\\FILES\\";
  std::string downloadPath3 = "NONE";  // line 60, also KQBFETCH's Drive 3
  std::string databaseDir = "C:\\";
  std::string userFile = "C:\\USERS.BBS";
  std::vector<BoardSection> sections;  // sections 1.. in order; the rest are unused
};

// The file's text. Values stand in the first 36 columns; a "; " comment
// naming the setting follows from column 41, except on line 497, which the
// repacker takes as it stands.
std::string boardConfigText(const BoardSpec& spec);

// Which line a section's name, kind, feed net, feed node, send code and
// purge level are on (section 1..80); 0 for a purge level no line holds.
struct SectionLines {
  int name, kind, feedNet, feedNode, sendCode, purge;
};
SectionLines sectionLines(int section);

}  // namespace kq::tools
