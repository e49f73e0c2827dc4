// The outbound area's shared pieces: names, send code letters, the
// open-or-create rule, the listing check and the node's busy flag.
#include "mailproc/flowfile.h"

#include <cctype>

#include "common/format.h"
#include "common/lines.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

bool hasLetter(std::string_view code, char letter) {
  // Only the two letters of the slot count, and only in upper case.
  for (std::size_t i = 0; i < code.size() && i < 2; ++i)
    if (code[i] == letter) return true;
  return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool isPrefix(char c) { return c == '^' || c == '#'; }

// A busy flag this old was left by a mailer or tosser that died.
constexpr int64_t kStaleFlagSeconds = 12 * 60 * 60;

}  // namespace

// "%04.4x%04.4x": the precision already pads to four digits, so "%04x" gives
// the same text without the flag the compiler warns about.
std::string hexName(uint16_t net, uint16_t node) { return format("%04x%04x", net, node); }

char flavourLetter(std::string_view sendCode) {
  if (hasLetter(sendCode, 'C')) return 'C';
  if (hasLetter(sendCode, 'H')) return 'H';
  if (hasLetter(sendCode, 'D')) return 'D';
  return 'F';
}

char linePrefix(std::string_view sendCode) {
  if (hasLetter(sendCode, 'K')) return 0;
  if (hasLetter(sendCode, 'T')) return '#';
  return '^';
}

std::unique_ptr<File> openOrCreate(MailContext& ctx, const std::string& path,
                                   const char* abortFormat) {
  OpenResult r = ctx.host.fs.open(path, {Access::ReadWrite, Share::DenyNone,
                                         Disposition::OpenExisting, false});
  if (!r)
    r = ctx.host.fs.open(path, {Access::ReadWrite, Share::DenyNone, Disposition::OpenOrCreate,
                                true});
  if (!r) {
    ctx.host.console.print(abortFormat, path.c_str());
    exitProgram(10);
  }
  return std::move(r.file);
}

bool listsEntry(MailContext& ctx, File& file, std::string_view entry) {
  if (!file.seek(0)) return false;
  std::string line;
  // fgets with a 79-byte buffer: a longer line is read in pieces.
  while (readLine(file, 79, line)) {
    while (!line.empty() && static_cast<unsigned char>(line.back()) < 20) line.pop_back();
    ctx.yield();
    // Skip the rest of the line end (and any empty lines) so that the next
    // read starts at the next line's first character.
    for (;;) {
      int c = file.getByte();
      if (c < 0) break;
      if (c >= 15) {
        file.seek(file.tell() - 1);
        break;
      }
      ctx.yield();
    }
    // A mailer marks a line it has already sent with '~' when a session
    // breaks off; the file it named is gone, so such a line lists nothing.
    if (!line.empty() && line.front() == '~') continue;
    if (equalsIgnoringCase(line, entry)) return true;
    if (line.empty()) continue;
    std::string_view rest = std::string_view(line).substr(1);
    if (equalsIgnoringCase(rest, entry)) return true;
    // The same file under another line prefix is listed as well.
    if (isPrefix(line.front()) && !entry.empty() && isPrefix(entry.front()) &&
        equalsIgnoringCase(rest, entry.substr(1)))
      return true;
  }
  return false;
}

bool appendLine(MailContext& ctx, File& file, std::string_view line) {
  int64_t end = file.length();
  if (end < 0 || !file.seek(end)) return false;
  std::string text;
  // A last line cut short (a program that died while writing it) is ended
  // first, so that the new line stays a line of its own.
  if (end > 0 && file.seek(end - 1)) {
    if (file.getByte() != '\n') text = "\r\n";
    file.seek(end);
  }
  text += line;
  text += "\r\n";
  bool ok = file.write(text);
  ctx.yield();
  // On disk before anything relies on it: the mailer sends what the line
  // names, and the pack run deletes the packets a listed bundle holds.
  return file.sync() && ok;
}

NodeBusyFlag::NodeBusyFlag(MailContext& ctx, const std::string& outbound, uint16_t net,
                           uint16_t node)
    // Written in lower case: a mailer on a case-sensitive host (binkd) takes
    // and looks for "nnnnnnnn.bsy"; our own lookups ignore case anyway.
    : ctx_(ctx), path_(format("%s\\%s.bsy", outbound.c_str(), hexName(net, node).c_str())) {
  FileSystem& fs = ctx_.host.fs;
  for (;;) {
    OpenResult r = fs.open(path_, {Access::Write, Share::DenyNone, Disposition::CreateNew, false});
    if (r) {
      r.file->close();
      held_ = true;
      return;
    }
    if (r.error != FileError::Exists && r.error != FileError::AccessDenied) {
      // No outbound directory or no right to write there: the flow file
      // open that follows reports it in its own words.
      return;
    }
    if (auto info = fs.stat(path_)) {
      int64_t age = ctx_.host.clock.now() - fromDosStamp(info->stamp);
      if (age > kStaleFlagSeconds && fs.remove(path_) == FileError::None) continue;
    } else {
      continue;  // removed between the create and the look: try again at once
    }
    ctx_.host.console.print("Waiting 10 Seconds for Access to %s\n", path_.c_str());
    ctx_.host.console.flush();  // seen in a log while we wait, not after
    ctx_.yield();
    ctx_.host.clock.sleep(10);
    ctx_.yield();
  }
}

NodeBusyFlag::~NodeBusyFlag() {
  if (held_) ctx_.host.fs.remove(path_);
}

}  // namespace kq::mail
