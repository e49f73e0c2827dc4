// The tosser: files every packed message of a received packet into the
// message section named by its echo tag, net mail and unknown tags into
// NETMAIL. The section file stays open while consecutive messages go to it.
//
// Nothing is lost or stored twice when a toss is killed or loses its power:
// before the first append to a section the toss journal (common/
// toss_journal.h) records the section's length and header, on disk; the
// sections are put on disk once the packet is read, and the packet's
// deletion is the commit point. A journal whose packet still exists at the
// next start has the toss finished from the first message not yet filed
// (toss_recovery.h).
#include "mailproc/tosser.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/format.h"
#include "common/lines.h"
#include "common/section.h"
#include "mailproc/jobs.h"
#include "mailproc/packet_reader.h"
#include "common/toss_journal.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

constexpr std::size_t kBodyLimit = 0xFFFF;  // the body length field is 16 bits

bool isLineEnd(uint8_t c) { return c == '\r' || c == '\n' || c == 0x8D; }

// How many of the first n bytes at p a line copies as they stand: those
// before a CR, LF, 0xFF or soft CR (n when none of them comes). Bytes up to
// p + avail (avail >= n) may be read; the search looks at 32 bytes at a time
// where the processor can, since a line is at most 79 bytes.
std::size_t plainRun(const uint8_t* p, std::size_t n, std::size_t avail) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF)), soft = _mm_set1_epi8(static_cast<char>(0x8D));
  auto stops = [&](const uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, ff), _mm_cmpeq_epi8(v, soft)))));
  };
  for (; i < n && i + 32 <= avail; i += 32) {
    uint64_t stop = stops(p + i) | stops(p + i + 16) << 16;
    if (n - i < 32) stop |= uint64_t{1} << (n - i);  // the end of the run counts as a stop
    if (stop != 0) return i + static_cast<unsigned>(__builtin_ctzll(stop));
  }
  for (; i < n && i + 16 <= avail; i += 16) {
    uint32_t stop = stops(p + i);
    if (n - i < 16) stop |= 1u << (n - i);
    if (stop != 0) return i + static_cast<unsigned>(__builtin_ctz(stop));
  }
#else
  (void)avail;
#endif
  for (; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '\r' || c == '\n' || c == 0xFF || c == 0x8D) break;
  }
  return i;
}

// The body copy: lines of at most 79 characters, wrapped at the last blank,
// 0xFF and soft carriage returns (0x8D) dropped, line feeds removed, every
// stored line ended by one CR. `end` is the NUL that ends the text (or the
// end of the data); every byte read lies below it. A line that reaches 79
// characters exactly where it ends is stored whole, and a word of 79 or more
// characters is cut after its 79th character, so no text is ever dropped or
// glued to the next line. `emit` receives the stored body in pieces of one
// or more whole lines.
template <class Emit>
void copyBody(const uint8_t* d, int32_t pos, int32_t end, Emit&& emit) {
  // The line being assembled, with room for its carriage return.
  char line[kStoredLineWidth + 2];
  std::size_t length = 0;
  auto finish = [&](std::size_t n) {
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n' || line[n - 1] == ' ')) --n;
    line[n] = '\r';
    emit(std::string_view(line, n + 1));
  };
  // Most lines are stored as they stand: up to 79 characters without a byte
  // to drop and without trailing blanks, ended by a CR. A run of such lines
  // goes out in one piece straight from the text, from `run` to the position.
  int32_t run = -1;
  auto endRun = [&] {
    if (run >= 0) emit(std::string_view(reinterpret_cast<const char*>(d + run), static_cast<std::size_t>(pos - run)));
    run = -1;
  };
  while (pos < end) {
    if (d[pos] == '\n') {
      endRun();
      while (pos < end && d[pos] == '\n') ++pos;
      if (pos >= end) break;  // line feeds before the closing NUL end the text
    }
    if (length == 0) {
      // A CR that begins a line (after an empty line, or where the AREA
      // line was) is taken as the line's first character, and stays.
      const std::size_t lead = d[pos] == '\r' ? 1 : 0;
      const auto avail = static_cast<std::size_t>(end - pos) - lead;
      const uint8_t* text = d + pos + lead;
      const std::size_t plain = plainRun(text, std::min(kStoredLineWidth - lead, avail), avail);
      if (plain > 0 && plain < avail && text[plain] == '\r' && text[plain - 1] != ' ') {
        if (run < 0) run = pos;
        pos += static_cast<int32_t>(lead + plain) + 1;
        if (pos < end && (d[pos] == '\n' || d[pos] == 0x8D)) {
          endRun();
          if (d[pos] == '\n') ++pos;
          if (pos + 1 < end && d[pos] == 0x8D && d[pos + 1] == '\n') pos += 2;
        }
        continue;
      }
    }
    endRun();
    // The first byte of a line is always taken, even a CR.
    const uint8_t first = d[pos++];
    if (first != 0xFF && first != 0x8D) line[length++] = static_cast<char>(first);
    // Then every byte up to the line's end or the 79th character, 0xFF and
    // soft CRs dropped.
    while (length < kStoredLineWidth && pos < end) {
      const auto avail = static_cast<std::size_t>(end - pos);
      const std::size_t n = std::min(kStoredLineWidth - length, avail);
      const std::size_t plain = plainRun(d + pos, n, avail);
      std::memcpy(line + length, d + pos, plain);
      length += plain;
      pos += static_cast<int32_t>(plain);
      if (plain == n || d[pos] == '\r' || d[pos] == '\n') break;
      ++pos;  // 0xFF or a soft CR inside the line
    }
    const bool endsHere = pos >= end || isLineEnd(d[pos]);

    // An empty line (the CR it began with and nothing else) has met its end
    // in that CR: a CR that follows begins the next line, so that every line
    // of a run of empty lines is kept, as in a text of CR LF lines.
    const bool emptyLine = length == 1 && line[0] == '\r' && pos < end && d[pos] == '\r';
    if (!emptyLine) {
      if (pos + 1 < end && ((d[pos] == '\r' && d[pos + 1] == '\n') ||
                            (d[pos] == 0x8D && (d[pos + 1] == '\n' || d[pos + 1] == '\r'))))
        pos += 2;
      else if (pos < end && (d[pos] == '\r' || d[pos] == 0x8D))
        pos += 1;
      if (pos + 1 < end && d[pos] == 0x8D && d[pos + 1] == '\n') pos += 2;
    }

    if (length >= kStoredLineWidth && !endsHere) {
      // The cut is at the line's last blank (0 when it has none: the blank
      // at index 0 gives no cut either).
      const void* blank = ::memrchr(line, ' ', length);
      std::size_t cut = blank ? static_cast<std::size_t>(static_cast<const char*>(blank) - line) : 0;
      while (cut > 0 && line[cut - 1] == ' ') --cut;
      if (cut == 0) cut = kStoredLineWidth;
      // The rest, less its leading blanks, begins the next line.
      std::size_t from = cut;
      while (from < length && line[from] == ' ') ++from;
      char rest[kStoredLineWidth];
      const std::size_t restLength = length - from;
      std::memcpy(rest, line + from, restLength);
      finish(cut);
      std::memcpy(line, rest, restLength);
      length = restLength;
    } else {
      finish(length);
      length = 0;
    }
  }
  endRun();
  if (length > 0) finish(length);
}

// The first section, 1 to 80, whose name begins with the tag (0 when none).
int findSection(const Settings& config, const std::string& tag) {
  for (int k = 1; k <= kSectionCount; ++k)
    if (config.sections[k - 1].name.compare(0, tag.size(), tag) == 0 &&
        config.sections[k - 1].name.size() >= tag.size())
      return k;
  return 0;
}

// The section a message goes to: its echo tag's, else NETMAIL's (0 when
// there is none).
int sectionFor(const Settings& config, const std::string& tag) {
  if (!tag.empty())
    if (int k = findSection(config, tag)) return k;
  return findSection(config, "NETMAIL");
}

// Whether the copy would give back the text exactly as it stands, as it
// does for most texts: no line feed, 0xFF or soft CR in it; every line,
// with the CR that may begin it (an empty line before), 1 to 79 characters
// long in all, not ending in a blank and ended by a CR; and a CR at the
// end. Such a text is stored as it is, without being copied line by line.
bool storedAsItStands(const uint8_t* p, std::size_t n) {
  if (n == 0 || n > kBodyLimit || p[n - 1] != '\r') return false;
  std::size_t lineStart = 0;  // where the line being checked begins
  bool lead = false;          // it begins with a CR
  // The CR at q either begins the line or ends it.
  auto cr = [&](std::size_t q) {
    if (q == lineStart && !lead) {
      lead = true;
      return true;
    }
    const std::size_t first = lineStart + (lead ? 1 : 0);
    const std::size_t length = q - first;
    if (length == 0 || length > kStoredLineWidth - (lead ? 1 : 0) || p[q - 1] == ' ') return false;
    lineStart = q + 1;
    lead = false;
    return true;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i crs = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF)), soft = _mm_set1_epi8(static_cast<char>(0x8D));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_or_si128(_mm_cmpeq_epi8(v, ff), _mm_cmpeq_epi8(v, soft)));
    if (_mm_movemask_epi8(bad) != 0) return false;
    for (auto m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs))); m != 0; m &= m - 1)
      if (!cr(i + static_cast<unsigned>(__builtin_ctz(m)))) return false;
    // A line that has gone on too long fails at its CR; one without any
    // fails here, before the scan goes further.
    if (i + 16 - lineStart > kStoredLineWidth + 1) return false;
  }
#endif
  for (; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '\n' || c == 0xFF || c == 0x8D) return false;
    if (c == '\r' && !cr(i)) return false;
  }
  return lineStart == n;
}

// The stored body of a parsed message, made in `out` (room for 65,535
// bytes); its length.
std::size_t buildBody(const uint8_t* data, const ParsedMessage& m, char* out) {
  const auto textLength = static_cast<std::size_t>(m.textEnd - m.textPosition);
  if (storedAsItStands(data + m.textPosition, textLength)) {
    std::memcpy(out, data + m.textPosition, textLength);
    return textLength;
  }
  std::size_t length = 0;
  bool full = false;
  copyBody(data, m.textPosition, m.textEnd, [&](std::string_view lines) {
    // A body is cut before the first line that no longer fits its length
    // field, never continued with a later, shorter line.
    if (full) return;
    if (length + lines.size() > kBodyLimit) {
      const std::size_t last = lines.substr(0, kBodyLimit - length).rfind('\r');
      lines = lines.substr(0, last == std::string_view::npos ? 0 : last + 1);
      full = true;
    }
    std::memcpy(out + length, lines.data(), lines.size());
    length += lines.size();
  });
  return length;
}

// Every packed message of the packet, parsed, in order: `take` gets it and
// the buffer it lies in, and says whether to go on.
template <class Take>
void forEachParsed(PacketReader& reader, Take&& take) {
  reader.reset();
  ParsedMessage m;
  while (reader.refill()) {
    if (!reader.findNext()) continue;
    if (reader.parse(m) != ParseResult::Parsed) continue;
    if (!take(m)) return;
    // The search for the next message starts after the text's NUL.
    reader.setPosition(m.textEnd < reader.fill() ? m.textEnd + 1 : reader.fill());
  }
}

class Tosser {
 public:
  Tosser(MailContext& ctx, File& packet, TossJournal& journal, const FiledBySection& filedAlready)
      : ctx_(ctx), out_(ctx.host.console), reader_(ctx, packet), journal_(journal),
        skip_(filedAlready) {}
  // A toss that ends early gives back what it holds (each section's
  // messages and header written) while everything the sections' closes
  // use is still there.
  ~Tosser() { closeAll(); }
  Tosser(const Tosser&) = delete;
  Tosser& operator=(const Tosser&) = delete;

  void run() {
    forEachParsed(reader_, [&](ParsedMessage& m) {
      // Those an interrupted toss of this packet filed already stay as they
      // are.
      if (!skip_.empty() && filedBefore(m)) return true;
      ++ctx_.messageTotal;
      file(m);
      return true;
    });
    finish();
  }

 private:
  // Whether an interrupted toss filed the message: it held each section's
  // messages back in its own buffer, so what it left in a section is the
  // first of the packet's messages for that section, whatever reached the
  // others.
  bool filedBefore(const ParsedMessage& m) {
    const int section = sectionFor(ctx_.config, m.echoTag);
    if (section == 0) return false;
    std::string& name = names_[static_cast<std::size_t>(section)];
    if (name.empty()) name = sectionFileName(ctx_.config.sectionPrefix, section);
    const auto it = skip_.find(toUpper(name));
    return it != skip_.end() && seen_[static_cast<std::size_t>(section)]++ < it->second;
  }

  void file(ParsedMessage& m) {
    const int section = chooseSection(m.echoTag);
    if (!section_ || section != sectionNumber_) {
      std::string& name = names_[static_cast<std::size_t>(section)];
      if (name.empty()) name = sectionFileName(ctx_.config.sectionPrefix, section);
      changeSection(section, name, m.echoTag);
      sectionNumber_ = section;
    }
    append(m);
  }

  int chooseSection(std::string& tag) {
    if (!tag.empty())
      if (int k = findSection(ctx_.config, tag)) return k;
    out_.write("\n");
    if (!tag.empty()) out_.print("AREA: %s NOT FOUND.\n", tag.c_str());
    tag = "NETMAIL";
    if (int k = findSection(ctx_.config, tag)) return k;
    out_.write("Fatal Error - Abort");
    giveBackAll();
    exitProgram(9);
  }

  // The sections mail went to stay held while mail goes to others, so that
  // a change of section costs nothing but the lines on the console. A
  // section that another program holds is never waited for while this toss
  // holds others (two runs each waiting for what the other holds would wait
  // for ever): every held section is given back first, headers written,
  // and the wait begins holding nothing.
  void changeSection(int section, const std::string& name, const std::string& tag) {
    out_.write("\n\n");
    std::unique_ptr<SectionAppender>& held = held_[static_cast<std::size_t>(section)];
    if (!held) {
      FileError error = FileError::None;
      const bool holdingOthers = heldCount_ > 0;
      held = openSection(name, &error, !holdingOthers);
      if (!held && error == FileError::AccessDenied && holdingOthers) {
        giveBackAll();
        held = openSection(name, &error, true);
      }
      if (!held) {
        out_.print("Unable to Open %s - Abort\n", name.c_str());
        // A damaged section that cannot be set right has said why already.
        if (error.code() != 0)
          ctx_.host.console.error(format("kqmail: %s: %s", name.c_str(), describe(error)));
        giveBackAll();
        exitProgram(2);
      }
      ++heldCount_;
    }
    section_ = held.get();
    // Once per change of section: put together without printf.
    line_.assign("File: ").append(name).append(";  Area: ").append(tag).append(" \n");
    out_.write(line_);
    if (!journal_.names(name) &&
        !journal_.recordSection(name, section_->fileLength(), section_->header()))
      journalFailed();
  }

  // Without the journal on disk an interrupted toss would store the
  // messages twice: the packet stays for a run that can write it. The
  // sections go back as they were found (nothing appended has been written
  // to them: the journal goes on disk first).
  [[noreturn]] void journalFailed() {
    ctx_.host.console.error(format("kqmail: cannot write the toss journal %s (%s); %s is "
                                   "left for the next run",
                                   journal_.path().empty() ? "beside the sections" : journal_.path().c_str(),
                                   describe(journal_.error()), journal_.content().packet.c_str()));
    journalUnwritable_ = true;
    closeAll();
    exitProgram(2);
  }

  std::unique_ptr<SectionAppender> openSection(const std::string& name, FileError* error, bool wait) {
    auto known = left_.find(name);
    std::unique_ptr<SectionAppender> opened = SectionAppender::open(
        ctx_.host, ctx_.mt, name, error, known == left_.end() ? nullptr : &known->second, wait);
    // The journal names every section before mail written to it can reach
    // the disk, one sync for all the sections recorded by then.
    if (opened)
      opened->beforeFirstWrite([this] {
        if (journalUnwritable_) return false;
        journalUnwritable_ = !journal_.putOnDisk();
        return !journalUnwritable_;
      });
    return opened;
  }

  // Closes one held section, its header written back; `durable` puts it on
  // disk too. False, with the reason, when a write failed.
  bool close(std::unique_ptr<SectionAppender>& held, bool durable, FileError& why) {
    left_[held->name()] = held->leftAs();
    const bool ok = held->close(durable);
    why = held->error();
    if (ok && durable) synced_.insert(held->name());
    held.reset();
    --heldCount_;
    return ok;
  }

  // Every held section closed, all of them even when one fails; the name
  // and reason of the first that failed.
  std::optional<std::pair<std::string, FileError>> closeAll(bool durable = false) {
    section_ = nullptr;
    std::optional<std::pair<std::string, FileError>> first;
    for (auto& held : held_) {
      if (!held) continue;
      const std::string name = held->name();
      FileError why;
      if (!close(held, durable, why) && !first) first.emplace(name, why);
    }
    return first;
  }

  // Every held section given back, so that other programs may have them;
  // whatever the toss appended so far is written (not yet on disk) before
  // any of them is open to others. A failure ends the run.
  void giveBackAll() {
    if (auto failed = closeAll()) writeFailed(failed->first, failed->second);
  }

  // The end of the packet: every section this toss appended to is on disk
  // before the packet goes, and so is the name of one it made, one sync
  // each per packet whatever the number of visits. Those still held are
  // synced as they close; one given back on the way is opened again for it.
  void finish() {
    if (auto failed = closeAll(true)) {
      if (journalUnwritable_) journalFailed();
      notOnDisk(failed->first, failed->second);
    }
    std::set<std::string> directories;
    for (const auto& s : journal_.content().sections) {
      directories.insert(directoryOf(s.name));
      if (synced_.count(s.name)) continue;
      OpenResult r = ctx_.host.fs.open(s.name, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
      if (!r || !r.file->sync()) notOnDisk(s.name, r ? r.file->error() : r.error);
    }
    for (const std::string& dir : directories) {
      if (FileError e = ctx_.host.fs.syncDir(dir); e != FileError::None) {
        ctx_.host.console.error(format("kqmail: cannot sync %s (%s); %s is left for the next run",
                                       dir.c_str(), describe(e), journal_.content().packet.c_str()));
        exitProgram(2);
      }
    }
  }

  [[noreturn]] void notOnDisk(const std::string& name, FileError why) {
    ctx_.host.console.error(format("kqmail: cannot put %s on disk (%s); %s is left for the "
                                   "next run",
                                   name.c_str(), describe(why), journal_.content().packet.c_str()));
    exitProgram(2);
  }

  // The stored body is made in memory (at most 65,535 bytes) and goes to the
  // section after its placeholder header; the header is then written again
  // with its number, length and next-message offset.
  void append(const ParsedMessage& m) {
    // Made where the section gathers it for the file.
    if (!section_->appendBuilt(m.header, [&](char* out) { return buildBody(reader_.data(), m, out); }))
      writeFailed(section_->name(), section_->error());
    // Once per message: the numbers put in by hand rather than through
    // print's two passes and allocation.
    char count[96];
    static constexpr std::string_view kTotal = "\rTotal Number of Messages: ", kHighest = ", Highest Msg Nbr: ";
    char* p = std::copy(kTotal.begin(), kTotal.end(), count);
    p = decimal(p, section_->header().count);
    p = std::copy(kHighest.begin(), kHighest.end(), p);
    p = decimal(p, section_->header().highest);
    out_.write(std::string_view(count, static_cast<std::size_t>(p - count)));
  }

  // A number as %ld writes it.
  static char* decimal(char* out, long v) {
    char digits[24];
    int n = 0;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) *out++ = '-';
    while (n > 0) *out++ = digits[--n];
    return out;
  }

  // A write that failed ends the run: the section it failed in goes back
  // to what it was when it was opened (its close sees the failure), the
  // others keep what they took, and the journal lets the next run go on.
  [[noreturn]] void writeFailed(const std::string& name, FileError why) {
    if (journalUnwritable_) journalFailed();
    ctx_.host.console.error(format("kqmail: cannot write to %s: %s", name.c_str(), describe(why)));
    closeAll();
    exitProgram(2);
  }

  MailContext& ctx_;
  Console& out_;
  PacketReader reader_;
  TossJournal& journal_;
  const FiledBySection& skip_;
  std::array<std::size_t, kSectionCount + 1> seen_{};  // the packet's messages per section so far
  // The sections held, by section number, and the one mail goes to now.
  std::array<std::unique_ptr<SectionAppender>, kSectionCount + 1> held_;
  int heldCount_ = 0;
  SectionAppender* section_ = nullptr;
  int sectionNumber_ = 0;  // of section_
  std::array<std::string, kSectionCount + 1> names_;  // file names by section number, made once
  std::map<std::string, SectionEnd> left_;  // as this toss closed each section
  std::set<std::string> synced_;  // closed on disk
  bool journalUnwritable_ = false;  // the journal could not be put on disk
  std::string line_;  // the console line being put together
};

}  // namespace

std::string storedBody(std::string_view text) {
  std::string body;
  const auto* d = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < end; ++i)
    if (d[i] == 0) {
      end = i;
      break;
    }
  copyBody(d, 0, end, [&](std::string_view line) { body += line; });
  return body;
}

void tossPacket(MailContext& ctx, File& packet, TossJournal& journal, const PacketHeader&,
                const FiledBySection& filedAlready) {
  Tosser(ctx, packet, journal, filedAlready).run();
}

void forEachStoredMessage(MailContext& ctx, File& packet,
                          const std::function<bool(int, const MessageHeader&, std::string_view)>& take) {
  PacketReader reader(ctx, packet);
  std::unique_ptr<char[]> body(new char[kBodyLimit]);
  forEachParsed(reader, [&](ParsedMessage& m) {
    const std::size_t length = buildBody(reader.data(), m, body.get());
    return take(sectionFor(ctx.config, m.echoTag), m.header, std::string_view(body.get(), length));
  });
}

int tossPacketFile(Host& host, const Settings& config, const std::string& packetPath,
                   int32_t* total, std::string* journalPath) {
  MailContext ctx(host);
  ctx.config = config;
  for (auto& s : ctx.config.sections) s.name = toUpper(s.name);
  TossJournal journal(host, ctx.config.sectionPrefix, packetPath);
  int code = 0;
  try {
    if (!ctx.buffer.allocate()) return 2;
    auto r = host.fs.open(packetPath, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
    if (!r) return 2;
    uint8_t bytes[kPacketHeaderSize] = {};
    r.file->read(bytes, sizeof bytes);
    tossPacket(ctx, *r.file, journal, PacketHeader::decode(bytes), {});
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  if (total) *total = ctx.messageTotal;
  if (journalPath) *journalPath = journal.path();
  return code;
}

}  // namespace kq::mail
