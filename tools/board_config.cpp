#include "tools/board_config.h"

#include <map>
#include <stdexcept>
#include <string_view>

namespace kq::tools {

constexpr int kValueLines = 976;
constexpr int kPrefixLine = 497;

SectionLines sectionLines(int s) {
  SectionLines l{};
  if (s >= 1 && s <= 40) {
    l.name = s <= 10 ? 40 + s : s <= 20 ? 57 + s : 112 + s;
    l.kind = 200 + s;
    l.feedNet = 248 + s;
    l.feedNode = 288 + s;
    l.sendCode = 328 + s;
    l.purge = s <= 39 ? 446 + s : 0;
  } else if (s >= 41 && s <= 80) {
    l.kind = 696 + s;
    l.feedNet = 736 + s;
    l.feedNode = 776 + s;
    l.sendCode = 816 + s;
    l.purge = 856 + s;
    l.name = 896 + s;
  } else {
    throw std::out_of_range("section number");
  }
  return l;
}

namespace {

struct Line {
  std::string value;
  std::string note;
};

std::string number(long v) { return std::to_string(v); }

// The limit of 36 leaves at least four blanks before the note. A second call for the same line
// replaces the first.
void set(std::map<int, Line>& lines, int n, std::string value, std::string note) {
  if (value.size() > 36) throw std::length_error("value longer than 36 characters: " + value);
  if (value.empty()) value = "NONE";
  lines[n] = Line{std::move(value), std::move(note)};
}

}  // namespace

std::string boardConfigText(const BoardSpec& spec) {
  if (spec.sections.size() > 80) throw std::length_error("more than 80 sections");
  std::map<int, Line> lines;
  set(lines, 5, "0", "multitasker support (0 = none)");
  set(lines, 38, number(spec.baud), "baud rate");
  set(lines, 52, spec.databaseDir, "file database directory");
  set(lines, 53, spec.userFile, "user account file");
  set(lines, 60, spec.downloadPath3, "download path 3");
  set(lines, 61, "NONE", "download path 4");
  set(lines, 173, "NONE", "download path 5");
  set(lines, 174, "NONE", "download path 6");
  set(lines, 242, number(spec.ownNode), "own node number");
  set(lines, 243, number(spec.ownNet), "own net number");
  set(lines, 247, number(spec.destNode), "packet destination node");
  set(lines, 248, number(spec.destNet), "packet destination net");
  set(lines, kPrefixLine, spec.sectionPrefix, "");
  set(lines, 498, "NONE", "download path 2");
  set(lines, 499, spec.listingPath, "listing path");
  set(lines, 500, spec.downloadPath1, "download path 1");
  for (int s = 1; s <= 80; ++s) {
    SectionLines l = sectionLines(s);
    const bool used = static_cast<std::size_t>(s) <= spec.sections.size();
    // With 3 sections given, 4 to 80 are named NONE and get kind L, which is not packed.
    BoardSection sec = used ? spec.sections[s - 1] : BoardSection{"NONE", 'L', 0, 0, "NN", 0};
    if (sec.name.size() > 29) throw std::length_error("section name longer than 29: " + sec.name);
    const std::string tag = "section " + number(s);
    set(lines, l.name, sec.name, tag + " name");
    set(lines, l.kind, std::string(1, sec.kind), tag + " kind");
    set(lines, l.feedNet, number(sec.feedNet), tag + " feed net");
    set(lines, l.feedNode, number(sec.feedNode), tag + " feed node");
    set(lines, l.sendCode, sec.sendCode.substr(0, 2), tag + " send code");
    if (l.purge) set(lines, l.purge, number(sec.purgeLevel), tag + " purge level");
  }

  std::string out;
  for (int n = 1; n <= kValueLines; ++n) {
    auto it = lines.find(n);
    Line line = it != lines.end() ? it->second : Line{"0", "board setting"};
    std::string text = line.value;
    // Padding or a note here would become part of the path prefix.
    if (n != kPrefixLine) {
      text.resize(40, ' ');
      text += "; " + number(n) + " " + line.note;
    }
    // The readers take lines in pieces of 84 (and 88) characters; a longer
    // line would shift every later line number.
    if (text.size() > 78) throw std::length_error("line too long: " + text);
    out += text;
    out += "\r\n";
  }
  return out;
}

}  // namespace kq::tools
