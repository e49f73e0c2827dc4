// The TIC run: every TIC file of the inbound directory whose area is known
// and whose sender feeds that area gets its file installed, is renamed to
// .INS and may announce the file with a notice message.
#include "mailproc/tic.h"

#include <algorithm>

#include "common/format.h"
#include "common/lines.h"
#include "common/section.h"
#include "mailproc/jobs.h"
#include "mailproc/received.h"
#include "platform/exit.h"

namespace kq::mail {
namespace {

// fgets with an 81-byte buffer: pieces of at most 80 characters.
constexpr std::size_t kTicLinePiece = 81;
constexpr std::size_t kFileNameLimit = 12;
constexpr std::size_t kFieldLimit = 39;
// An empty line takes at most 55 characters of a value.
constexpr std::size_t kFirstRoom = kDescriptionWidth - 1;
const std::string kNoticeIndent(18, ' ');  // the width of "File Description: "

bool isBlankish(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string cut(std::string_view value, std::size_t limit) {
  return std::string(value.substr(0, limit));
}

// The text after the first blank that follows the line's first character,
// with the blanks after it skipped.
std::string_view valueOf(std::string_view line) {
  if (line.size() < 2) return {};
  auto blank = line.find(' ', 1);
  if (blank == std::string_view::npos) return {};
  auto start = line.find_first_not_of(' ', blank);
  return start == std::string_view::npos ? std::string_view{} : line.substr(start);
}

std::optional<uint32_t> readHex32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

void handleLine(TicRecord& record, std::string line) {
  while (!line.empty() && isBlankish(line.back())) line.pop_back();
  const std::string keyword = toUpper(std::string_view(line).substr(0, 4));
  if (keyword == "DESC") {
    addDescription(record, valueOf(line));
    return;
  }
  line = toUpper(line);
  const std::string_view value = valueOf(line);
  if (keyword == "FILE") record.fileName = cut(value, kFileNameLimit);
  else if (keyword == "ORIG") record.origin = cut(value, kFieldLimit);
  else if (keyword == "FROM") record.sender = cut(value, kFieldLimit);
  else if (keyword == "AREA") record.area = cut(value, kFieldLimit);
  else {
    // The two checks of FSC-0087 know their keywords as whole words.
    const std::string_view word = std::string_view(line).substr(0, line.find(' '));
    if (word == "PW") {
      record.password = std::string(value);
    } else if (word == "CRC") {
      record.crcGiven = true;
      record.crc = readHex32(value);
    }
  }
}

const FileEchoArea* findArea(const std::vector<FileEchoArea>& areas, const std::string& tag) {
  auto it = std::find_if(areas.begin(), areas.end(),
                         [&](const FileEchoArea& a) { return a.name == tag; });
  return it == areas.end() ? nullptr : &*it;
}

// The FROM line is only what the sender claims: it must name a FEED node of
// the area, and when that FEED line carries a password the TIC file's PW
// line must match it.
bool senderAccepted(MailContext& ctx, const FileEchoArea& area, const TicRecord& record,
                    const std::string& ticPath) {
  const FeedNode from = readFeedAddress(record.sender);
  bool passwordRefused = false;
  for (const FeedNode& feed : area.feeds) {
    if (feed.zone != from.zone || feed.net != from.net || feed.node != from.node) continue;
    if (feed.password.empty() || toUpper(feed.password) == toUpper(record.password)) return true;
    passwordRefused = true;
  }
  if (passwordRefused) {
    ctx.host.console.error(format("kqmail: %s: its PW line does not match the password of "
                                  "FEED %u:%u/%u; left in place",
                                  ticPath.c_str(), from.zone, from.net, from.node));
  }
  return false;
}

// X.TIC becomes X.INS.
std::string doneName(const std::string& ticPath) {
  auto dot = ticPath.rfind('.');
  return (dot == std::string::npos ? ticPath + "." : ticPath.substr(0, dot + 1)) + "INS";
}

std::string noticeText(const TicRecord& record, const FileEchoArea& area) {
  std::string text = format("The file %s was Received for area %s from %s%c",
                            record.fileName.c_str(), area.name.c_str(), record.sender.c_str(), 13);
  text += "File Description: " + record.description[0] + "\r";
  for (int i = 1; i < kDescriptionLines && !record.description[i].empty(); ++i) {
    text += kNoticeIndent + record.description[i] + "\r";
  }
  return text;
}

void writeNotice(MailContext& ctx, const TicRecord& record, const FileEchoArea& area) {
  Host& host = ctx.host;
  const std::string name = sectionFileName(ctx.config.sectionPrefix, area.sec);
  FileError error = FileError::None;
  auto section = SectionAppender::open(host, ctx.mt, name, &error);
  if (!section) {
    host.console.print("Unable to Open %s - Abort\n", name.c_str());
    host.console.error(format("kqmail: %s: %s", name.c_str(), describe(error)));
    exitProgram(2);
  }
  MessageHeader header;
  header.setEntryTime(entryTimeField(host.clock.localNow()));
  header.setSubject(record.fileName);
  header.setFrom("KQMAIL");
  header.setTo("ALL");
  header.setAttributes(kAttrExported);
  bool ok = section->begin(header) && section->body(noticeText(record, area)) && section->end();
  ok = section->close() && ok;
  // The notice, with the section's header and name, is on disk before the
  // next TIC file is taken.
  FileError synced = FileError::None;
  if (ok) {
    OpenResult r = host.fs.open(name, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
    synced = !r ? r.error : !r.file->sync() ? r.file->error() : syncDirOf(host.fs, name);
  }
  if (synced != FileError::None) {
    host.console.error(format("kqmail: the notice message in %s could not be put on disk: %s",
                              name.c_str(), describe(synced)));
    exitProgram(2);
  }
  if (!ok) {
    host.console.error(format("kqmail: the notice message could not be written to %s: %s",
                              name.c_str(), describe(section->error())));
    exitProgram(2);
  }
}

}  // namespace

void addDescription(TicRecord& record, std::string_view value) {
  std::string& line = record.description[record.currentLine];
  const std::size_t room = line.empty() ? kFirstRoom : kDescriptionWidth - line.size();
  std::string_view piece = value.substr(0, room);
  std::size_t next = piece.size();  // where the rest of the value starts
  if (piece.size() >= kFirstRoom) {
    // Long enough to fill the line: break it before a word.
    auto last = std::find_if(piece.rbegin(), piece.rend(), isBlankish);
    if (last == piece.rend()) {
      piece = {};
      next = 0;
    } else {
      piece = piece.substr(0, piece.rend() - last - 1);
      while (!piece.empty() && isBlankish(piece.back())) piece.remove_suffix(1);
      next = piece.size();
      while (next < value.size() && isBlankish(value[next])) ++next;
    }
  }
  line += piece;
  // The rest goes on the following lines; none of it is dropped while lines
  // remain. A line shorter than 56 gets a blank, so that the next value
  // appended to it stays separated.
  while (next < value.size() && record.currentLine + 1 < kDescriptionLines) {
    std::string& more = record.description[++record.currentLine];
    more = std::string(value.substr(next, kDescriptionWidth));
    next += more.size();
    if (more.size() < kDescriptionWidth) more += ' ';
  }
}

TicRecord parseTic(File& file) {
  TicRecord record;
  std::string line;
  bool hitEnd = false;
  while (readLine(file, kTicLinePiece, line, false, &hitEnd) && !hitEnd) handleLine(record, line);
  return record;
}

bool isComplete(const TicRecord& record) {
  return !record.area.empty() && !record.origin.empty() && !record.sender.empty() &&
         !record.description[0].empty();
}

void ticRun(MailContext& ctx, const std::string& inboundPrefix) {
  Host& host = ctx.host;
  for (const DirEntry& entry : host.fs.find(inboundPrefix + "*.TIC", kInboundSearch)) {
    const std::string shown = inboundPrefix + entry.name;
    if (!takeReceived(host.console, entry, shown)) continue;
    const std::string& path = entry.path;
    OpenResult tic = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
    if (!tic) {
      // One TIC file that cannot be read stays for the sysop; it does not
      // hold back the TIC files after it.
      host.console.print("Unable to open TIC file %s\n", shown.c_str());
      host.console.error(format("kqmail: %s: %s; left for the sysop", shown.c_str(), describe(tic.error)));
      continue;
    }
    TicRecord record = parseTic(*tic.file);
    tic.file->close();

    if (!isComplete(record)) continue;
    const FileEchoArea* area = findArea(ctx.areas, record.area);
    if (!area || !senderAccepted(ctx, *area, record, shown)) continue;
    if (!installFile(ctx, inboundPrefix, record, format("DIR%d", area->dir), area->path)) continue;
    // Onto an existing .INS it fails, unreported. The new name is on disk
    // before the notice, so a power cut never brings the TIC file back for
    // a file that is installed already.
    if (host.fs.rename(path, doneName(path)) == FileError::None) syncDirOf(host.fs, path);
    if (area->sec != 0) writeNotice(ctx, record, *area);
  }
}

}  // namespace kq::mail
