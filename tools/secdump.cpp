/*
 * Walks section files from front to back and prints what they hold, with damage on lines marked
 * "!!". secdumpRun sorts the arguments, opens the files in turn and hands them to one Dumper,
 * which keeps no state from one file to the next. Damage that leaves the next position unknown
 * ends the walk of that file, while a wrong number, offset or count is reported and the walk goes
 * on. Names, subjects, dates and bodies pass through visible() before they are printed.
 */
#include "tools/secdump.h"

#include <cstdint>
#include <string_view>

#include "common/format.h"
#include "common/section.h"

namespace kq::tools {

namespace {

// A body or text shown on the console: printable bytes as they are,
// control bytes as ^X.
std::string visible(std::string_view s) {
  std::string out;
  // The char is unsigned so that bytes from 0x80 up do not turn negative and pass for control
  // bytes. Adding '@' gives the caret letter: 0x01 becomes ^A and 0x1B becomes ^[.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c == 0x7F ? '?' : c + '@');
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string flagsText(const MessageHeader& h) {
  std::string f;
  auto add = [&f](bool on, const char* name) {
    if (!on) return;
    if (!f.empty()) f += ' ';
    f += name;
  };
  const uint16_t a = h.attributes();
  add(a & kAttrPrivate, "private");
  add(a & kAttrReceived, "received");
  add(a & kAttrSent, "sent");
  add(a & kAttrKillSent, "kill-sent");
  add(h.privateFlag(), "private-flag");
  add(h.receivedFlag() != 0, "read");
  add(h.flagged(), "flagged-for-deletion");
  add(h.deleted(), "deleted");
  // The lack of the sent bit is itself worth showing, so a line carries either "sent" or
  // "new-for-export".
  if (!(a & kAttrSent)) add(true, "new-for-export");
  return f.empty() ? "-" : f;
}

void printBody(Console& out, std::string_view body) {
  std::size_t start = 0;
  // A body that ends in CR leaves start at its size and gives no extra empty line. "A\rB" prints
  // A, then B with the remark that its line end is missing.
  while (start < body.size()) {
    std::size_t cr = body.find('\r', start);
    if (cr == std::string_view::npos) {
      out.write("  | " + visible(body.substr(start)) + "   (no line end)\n");
      return;
    }
    out.write("  | " + visible(body.substr(start, cr - start)) + "\n");
    start = cr + 1;
  }
}

class Dumper {
 public:
  Dumper(Console& out, bool bodies) : out_(out), bodies_(bodies) {}

  // False when the file shows damage.
  bool dump(const std::string& name, File& file) {
    const int64_t length = file.length();
    const std::optional<SectionHeader> read = readSectionHeader(file);
    if (!read) {
      problem(format("the section header cannot be read (%s)", describe(file.error())));
      return false;
    }
    const SectionHeader sh = *read;
    out_.print("%s: highest message number %ld, message count %ld, %lld bytes\n", name.c_str(),
               static_cast<long>(sh.highest), static_cast<long>(sh.count),
               static_cast<long long>(length));
    // An empty file holds no messages and counts as sound.
    if (length == 0) return true;
    if (length < static_cast<int64_t>(kSectionHeaderSize)) {
      problem("the file is shorter than its 8-byte section header");
      return false;
    }
    bool sound = true;
    int64_t at = kFirstMessageOffset;
    int32_t last = 0;
    long messages = 0;
    // The only seek: from here on header and body are read one after the other, so the file
    // position keeps step with `at`.
    file.seek(at);
    while (at < length) {
      MessageHeader h;
      // A rest too small for a header is called short without reading it, so the report gives the
      // bytes left.
      const HeaderRead read =
          length - at < static_cast<int64_t>(kMessageHeaderSize) ? HeaderRead::Short : readMessageHeader(file, h);
      if (read == HeaderRead::Failed) {
        problem(format("the message header at offset %lld cannot be read (%s)",
                       static_cast<long long>(at), describe(file.error())));
        return false;
      }
      if (read != HeaderRead::Whole) {
        problem(format("a message header at offset %lld is cut short (%lld bytes left)",
                       static_cast<long long>(at), static_cast<long long>(length - at)));
        return false;
      }
      ++messages;
      std::string body(h.bodyLength(), '\0');
      // An empty body needs no read, and 0 then matches its size below. A failed read gives a
      // negative count, reported as 0 bytes.
      const int64_t got = body.empty() ? 0 : file.read(body.data(), body.size());
      const int64_t end = at + static_cast<int64_t>(kMessageHeaderSize) + h.bodyLength();
      showHeader(h, at);
      if (got != static_cast<int64_t>(body.size())) {
        if (got > 0 && bodies_) printBody(out_, std::string_view(body).substr(0, got));
        problem(format("the body is cut short: %lld of %u bytes", static_cast<long long>(got < 0 ? 0 : got),
                       h.bodyLength()));
        return false;
      }
      if (bodies_) printBody(out_, body);
      // The stored offset is only compared, never followed, so a wrong one cannot send the walk
      // astray or round in a loop. The last message is held to the same rule: its offset must be
      // the end of its body.
      if (h.nextOffset() != end) {
        problem(format("next-message offset %ld, but the body ends at %lld",
                       static_cast<long>(h.nextOffset()), static_cast<long long>(end)));
        sound = false;
      }
      // Numbers must rise but may have gaps, and the first must be at least 1. Each is compared
      // with its neighbour, not with the highest so far: 5, 3, 4 reports only the 3.
      if (h.number() <= last) {
        problem(format("message number %ld does not follow %ld", static_cast<long>(h.number()),
                       static_cast<long>(last)));
        sound = false;
      }
      if (h.number() > sh.highest) {
        problem(format("message number %ld is above the highest message number %ld",
                       static_cast<long>(h.number()), static_cast<long>(sh.highest)));
        sound = false;
      }
      last = h.number();
      at = end;
    }
    // Reached only when the whole file was walked, since a partial count would prove nothing.
    if (messages != sh.count) {
      problem(format("the file holds %ld messages, the section header counts %ld", messages,
                     static_cast<long>(sh.count)));
      sound = false;
    }
    return sound;
  }

 private:
  void showHeader(const MessageHeader& h, int64_t at) {
    out_.print("\n#%ld  at offset %lld, body %u bytes, next at %ld\n",
               static_cast<long>(h.number()), static_cast<long long>(at), h.bodyLength(),
               static_cast<long>(h.nextOffset()));
    out_.print("  Flags:    %s (attributes %04X)\n", flagsText(h).c_str(), h.attributes());
    out_.print("  From:     %s (%u/%u)\n", visible(h.from()).c_str(), h.origNet(), h.origNode());
    const std::string to = h.to().empty() ? std::string("ALL (empty)") : visible(h.to());
    out_.print("  To:       %s (%u/%u)\n", to.c_str(), h.destNet(), h.destNode());
    out_.print("  Subject:  %s\n", visible(h.subject()).c_str());
    std::string stored = h.entryTime();
    // The line end must go before visible() sees it, or the date would end in ^J.
    if (!stored.empty() && stored.back() == '\n') stored.pop_back();
    out_.print("  Date:     %s   stored %s   cost %u\n", visible(h.packetDate()).c_str(),
               visible(stored).c_str(), h.cost());
  }

  void problem(const std::string& what) { out_.write("  !! " + what + "\n"); }

  Console& out_;
  bool bodies_;
};

}  // namespace

int secdumpRun(Host& host, const std::vector<std::string>& args) {
  bool bodies = true;
  std::vector<std::string> files;
  // Arguments start after the program name. The loop ends before a file is opened, so -h counts
  // for all files wherever it stands.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "-H") {
      bodies = false;
    } else if (!args[i].empty() && args[i][0] == '-') {
      // An unknown option drops the files named so far, which leads to the usage text below.
      files.clear();
      break;
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) {
    host.console.write("usage: secdump [-h] SECTION-FILE...\n");
    return 1;
  }
  int result = 0;
  Dumper dumper(host.console, bodies);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) host.console.write("\n");
    OpenResult r = host.fs.open(files[i], OpenMode{Access::Read, Share::DenyNone,
                                                   Disposition::OpenExisting, false});
    if (!r) {
      host.console.error(format("secdump: cannot open %s: %s", files[i].c_str(),
                                describe(r.error)));
      result = 2;
      continue;
    }
    // Code 2 outranks 3 in either order: a damaged file followed by one that cannot be opened
    // gives 2, and so does the reverse.
    if (!dumper.dump(files[i], *r.file) && result == 0) result = 3;
  }
  return result;
}

}  // namespace kq::tools
