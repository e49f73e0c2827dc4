// The mail definitions file KQMAIL.DEF: nine header lines (configuration,
// inbound and outbound paths, the compression command and the five
// decompression commands), then AREA blocks that define the file echo areas.
// Every line is read upper-cased.
#include <string>

#include "common/lines.h"
#include "mailproc/jobs.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

constexpr std::size_t kLineRoom = 80;  // 79 characters with the line end
constexpr std::size_t kNameWidth = 59;
constexpr std::size_t kPathWidth = 79;

// One line as the file gives it: upper case, and the line end removed when
// the line holds more than two characters.
bool nextLine(File& file, std::string& line) {
  if (!readLine(file, kLineRoom, line, true)) return false;
  line = toUpper(line);
  if (line.size() > 2)
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

// Reads a header line into `setting` when `take`, else passes over it; the
// setting becomes empty when the file ends here.
void headerLine(File& file, bool take, std::string& setting) {
  std::string line;
  const bool read = nextLine(file, line);
  if (take) setting = read ? line : std::string();
}

// The text after the first blank that follows the line's first character,
// further blanks skipped.
std::string valueOf(const std::string& line) {
  const auto blank = line.find(' ', 1);
  if (blank == std::string::npos) return {};
  const auto start = line.find_first_not_of(' ', blank);
  return start == std::string::npos ? std::string() : line.substr(start);
}

[[noreturn]] void tooMuch(MailContext& ctx, const FileEchoArea& area, bool feeds) {
  Console& out = ctx.host.console;
  out.print("Error in KQMAIl.DEF - Too much data for Area %s\n", area.name.c_str());
  if (feeds) out.write("Too Many TIC File Feed Nodes Defined\n");
  out.write("Abort\n");
  exitProgram(1);
}

}  // namespace

FeedNode readFeedAddress(std::string_view text) {
  FeedNode address;
  std::string_view rest = text;
  address.zone = 1;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    address.zone = static_cast<uint16_t>(readNumber(text.substr(0, colon)));
    rest = text.substr(colon + 1);
  }
  auto slash = rest.find('/');
  address.net = static_cast<uint16_t>(readNumber(rest.substr(0, slash)));
  if (slash != std::string_view::npos) {
    address.node = static_cast<uint16_t>(readNumber(rest.substr(slash + 1)));
  }
  return address;
}

namespace {

// Where the number that starts at `at` ends: white space, a sign, digits,
// as readNumber takes them.
std::size_t numberEnd(std::string_view text, std::size_t at) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (at < text.size() && space(text[at])) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// "FEED zone:net/node" or "FEED net/node" (zone 1), optionally followed by
// the feed's password. The address is read as a FEED line without a
// password always was (blanks may stand before each number); the password
// is what follows the node number after a blank (a point or domain written
// right after the node is passed over). A ':' after the address's '/'
// belongs to the password.
FeedNode parseFeed(const std::string& text) {
  const auto slash = text.find('/');
  auto colon = text.find(':');
  if (slash != std::string::npos && colon > slash) colon = std::string::npos;
  const std::size_t end = slash != std::string::npos ? numberEnd(text, slash + 1)
                          : colon != std::string::npos ? numberEnd(text, colon + 1)
                                                       : numberEnd(text, 0);
  FeedNode feed = readFeedAddress(std::string_view(text).substr(0, end));
  const auto blank = text.find(' ', end);
  if (blank != std::string::npos) {
    const auto p = text.find_first_not_of(' ', blank);
    if (p != std::string::npos) feed.password = text.substr(p);
    while (!feed.password.empty() && feed.password.back() == ' ') feed.password.pop_back();
  }
  return feed;
}

bool keyword(const std::string& line, const char* word) {
  return line.compare(0, std::char_traits<char>::length(word), word) == 0;
}

void readAreas(MailContext& ctx, File& file) {
  std::string line;
  FileEchoArea* area = nullptr;
  while (nextLine(file, line)) {
    if (keyword(line, "AREA")) {
      if (ctx.areas.size() >= static_cast<std::size_t>(kMaxFileEchoAreas)) return;
      ctx.areas.emplace_back();
      area = &ctx.areas.back();
      continue;
    }
    if (!area) continue;  // keyword lines before the first AREA belong to no area
    if (keyword(line, "FEED")) {
      if (area->feeds.size() >= static_cast<std::size_t>(kMaxFeedNodes)) tooMuch(ctx, *area, true);
      area->feeds.push_back(parseFeed(line.substr(4)));
    } else if (keyword(line, "NAME")) {
      if (!area->name.empty()) tooMuch(ctx, *area, false);
      area->name = valueOf(line).substr(0, kNameWidth);
    } else if (keyword(line, "PATH")) {
      if (!area->path.empty()) tooMuch(ctx, *area, false);
      area->path = valueOf(line).substr(0, kPathWidth);
    } else if (keyword(line, "DIR")) {
      if (area->dir != 0) tooMuch(ctx, *area, false);
      area->dir = static_cast<uint16_t>(readNumber(valueOf(line)));
    } else if (keyword(line, "SEC")) {
      if (area->sec != 0) tooMuch(ctx, *area, false);
      area->sec = static_cast<uint16_t>(readNumber(valueOf(line)));
    }
  }
}

}  // namespace

void readDefinitions(MailContext& ctx, const std::string& defPath) {
  auto r = ctx.host.fs.open(defPath, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!r) return;
  File& file = *r.file;
  RunSettings& run = ctx.run;
  headerLine(file, run.configPath.empty(), run.configPath);
  headerLine(file, run.inbound.empty(), run.inbound);
  headerLine(file, run.outbound.empty(), run.outbound);
  // Line 4 is the compression command, line 5 the ZIP decompression command;
  // they share one setting, and -A replaces it whatever the run.
  const bool take = run.compression.empty();
  headerLine(file, take, run.compression);
  headerLine(file, take && run.runMode == kUnpackRun, run.compression);
  headerLine(file, true, run.arcCommand);
  headerLine(file, true, run.zooCommand);
  headerLine(file, true, run.lzhCommand);
  headerLine(file, true, run.otherCommand);
  readAreas(ctx, file);
  file.close();
}

}  // namespace kq::mail
