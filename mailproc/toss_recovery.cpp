#include "mailproc/toss_recovery.h"

#include <algorithm>
#include <vector>

#include "common/crc32.h"
#include "common/lines.h"
#include "common/format.h"
#include "mailproc/packet.h"
#include "mailproc/tosser.h"

namespace kq::mail {
namespace {

// What identifies a stored message as one of the packet's: the fields the
// tosser takes from the packed message and nobody changes afterwards
// (subject, names, addresses, cost, packet date), and the stored body. The
// number, offsets and length fields, flags, attributes and entry time are
// left out: they are the tosser's or the board's.
uint32_t messageKey(const MessageHeader& h, std::string_view body) {
  auto bytes = [&](std::size_t from, std::size_t to) {
    return std::string_view(reinterpret_cast<const char*>(h.bytes.data()) + from, to - from);
  };
  uint32_t key = crc32(bytes(MessageHeader::kSubject, MessageHeader::kNextOffset));
  key = crc32(bytes(MessageHeader::kOrigNet, kMessageHeaderSize), key);
  return crc32(body, key);  // its length with it
}

struct Stored {
  int64_t at = 0, end = 0;
  int32_t number = 0;
  uint32_t key = 0;
};

// The whole messages of a section from `from` on, by the walk rule (header
// whole, body length and next-message offset agreeing, inside the file).
std::vector<Stored> storedFrom(File& f, int64_t from, FileError& error) {
  std::vector<Stored> out;
  const int64_t length = f.length();
  if (length < 0) {
    error = f.error();
    return out;
  }
  std::string body;
  MessageHeader h;
  for (int64_t at = from; at + static_cast<int64_t>(kMessageHeaderSize) <= length;) {
    if (!f.seek(at)) {
      error = f.error();
      break;
    }
    const HeaderRead read = readMessageHeader(f, h);
    if (read == HeaderRead::Failed) error = f.error();
    if (read != HeaderRead::Whole) break;
    const int64_t end = at + static_cast<int64_t>(kMessageHeaderSize) + h.bodyLength();
    if (h.nextOffset() != end || end > length) break;
    body.resize(h.bodyLength());
    int64_t got = 0;
    while (got < static_cast<int64_t>(body.size())) {
      const int64_t n = f.read(body.data() + got, body.size() - static_cast<std::size_t>(got));
      if (n <= 0) {
        if (n < 0) error = f.error();
        break;
      }
      got += n;
    }
    if (got != static_cast<int64_t>(body.size())) break;
    out.push_back({at, end, h.number(), messageKey(h, body)});
    at = end;
  }
  return out;
}

// How many of `keys` (in order) are among the stored messages, other
// messages between them passed over; and where the last of them ends.
std::size_t matched(const std::vector<Stored>& stored, const std::vector<uint32_t>& keys,
                    std::size_t limit, int64_t& endOfLast) {
  std::size_t j = 0;
  for (const Stored& m : stored) {
    if (j >= limit || j >= keys.size()) break;
    if (m.key == keys[j]) {
      ++j;
      endOfLast = m.end;
    }
  }
  return j;
}

class Recovery {
 public:
  Recovery(MailContext& ctx, const std::string& journalPath, const TossJournalContent& journal)
      : ctx_(ctx), path_(journalPath), journal_(journal) {}

  // How many of the packet's messages for each section are filed, with
  // every section the toss touched set right; nullopt when it cannot be
  // found out (a line on stderr says why), and then nothing is changed.
  // The toss wrote each section's messages in the packet's order, but the
  // sections' writes reached the files each in its own time: what a section
  // holds is the first of the packet's messages for it, and every one of
  // them stays, whatever is missing from another section.
  std::optional<FiledBySection> run() {
    if (!plan()) return std::nullopt;
    FiledBySection filed;
    for (const auto& s : journal_.sections) {
      std::optional<std::vector<Stored>> stored = read(s);
      if (!stored) return std::nullopt;
      int64_t end = s.length;
      filed[upper(s.name)] = matched(*stored, keys_[upper(s.name)], SIZE_MAX, end);
    }
    for (const auto& s : journal_.sections)
      if (!tidy(s, filed[upper(s.name)])) return std::nullopt;
    return filed;
  }

 private:
  static std::string upper(const std::string& s) { return toUpper(s); }

  void problem(const std::string& text) { ctx_.host.console.error("kqmail: " + text); }

  // The sections and keys of the packet's messages, as the tosser would
  // store them.
  bool plan() {
    OpenResult r = ctx_.host.fs.open(journal_.packet, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
    if (!r) {
      problem(format("cannot open %s to finish its interrupted toss (%s); %s is left as it is",
                     journal_.packet.c_str(), describe(r.error), path_.c_str()));
      return false;
    }
    uint8_t header[kPacketHeaderSize];
    r.file->read(header, sizeof header);
    forEachStoredMessage(ctx_, *r.file, [&](int section, const MessageHeader& h, std::string_view body) {
      if (section == 0) return false;  // the toss ended there (no NETMAIL section)
      const std::string name = upper(sectionFileName(ctx_.config.sectionPrefix, section));
      const uint32_t key = messageKey(h, body);
      keys_[name].push_back(key);
      return true;
    });
    return true;
  }

  std::optional<std::vector<Stored>> read(const TossJournalContent::Section& s) {
    OpenResult r = openExclusive(ctx_.host, ctx_.mt, s.name, SectionOpen::Existing);
    if (!r) {
      if (r.error == FileError::NotFound) return std::vector<Stored>{};
      problem(format("cannot open %s to finish the interrupted toss of %s (%s)", s.name.c_str(),
                     journal_.packet.c_str(), describe(r.error)));
      return std::nullopt;
    }
    FileError error;
    std::vector<Stored> stored = storedFrom(*r.file, s.length, error);
    if (error != FileError::None) {
      problem(format("cannot read %s to finish the interrupted toss of %s (%s)", s.name.c_str(),
                     journal_.packet.c_str(), describe(error)));
      return std::nullopt;
    }
    return stored;
  }

  // Keeps the first `keep` of the toss's messages in the section and what
  // others stored, cuts off the rest of what the toss wrote (a message half
  // written), and
  // writes the header as the messages now in the file give it, on disk.
  bool tidy(const TossJournalContent::Section& s, std::size_t keep) {
    OpenResult r = openExclusive(ctx_.host, ctx_.mt, s.name, SectionOpen::Existing);
    if (!r) return r.error == FileError::NotFound;
    File& f = *r.file;
    FileError error;
    const std::vector<Stored> stored = storedFrom(f, s.length, error);
    const int64_t length = f.length();
    if (error != FileError::None || length < 0) return fail(s, f);
    int64_t afterKept = s.length;
    matched(stored, keys_[upper(s.name)], keep, afterKept);
    int64_t cut = stored.empty() ? s.length : stored.back().end;
    // Nothing but the toss's own messages after the ones kept: they go too.
    bool othersAfter = false;
    for (const Stored& m : stored)
      if (m.at >= afterKept && std::find(keys_[upper(s.name)].begin(), keys_[upper(s.name)].end(),
                                         m.key) == keys_[upper(s.name)].end())
        othersAfter = true;
    if (!othersAfter) cut = afterKept;
    SectionHeader h = s.header;
    for (const Stored& m : stored) {
      if (m.end > cut) break;
      ++h.count;
      h.highest = std::max(h.highest, m.number);
    }
    if (cut < length && !f.truncate(cut)) return fail(s, f);
    if (!writeSectionHeader(f, h) || !f.sync()) return fail(s, f);
    f.close();
    return true;
  }

  bool fail(const TossJournalContent::Section& s, File& f) {
    problem(format("cannot set %s right after the interrupted toss of %s (%s)", s.name.c_str(),
                   journal_.packet.c_str(), describe(f.error())));
    return false;
  }

  MailContext& ctx_;
  const std::string& path_;
  const TossJournalContent& journal_;
  std::map<std::string, std::vector<uint32_t>> keys_;      // by section
};

}  // namespace

InterruptedTosses recoverInterruptedTosses(MailContext& ctx) {
  InterruptedTosses found;
  Host& host = ctx.host;
  const std::string& prefix = ctx.config.sectionPrefix;
  for (const DirEntry& e : host.fs.find(tossJournalPattern(prefix), attr::kReadOnly | attr::kHidden)) {
    const std::string& path = e.path;
    // A journal that a toss holds is at work; one whose open fails for
    // another reason stays for the sysop.
    OpenResult r = host.fs.open(path, {Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting});
    if (!r && r.error == FileError::AccessDenied) {
      // Another run's toss: its packet is that run's to finish.
      OpenResult look = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
      int badLine = 0;
      std::optional<TossJournalContent> j = look ? readTossJournal(*look.file, prefix, badLine) : std::nullopt;
      if (j && !j->packet.empty())
        if (std::optional<std::string> packet = host.fs.hostPath(j->packet)) found.elsewhere.insert(*packet);
      continue;
    }
    if (!r) {
      if (r.error != FileError::NotFound)
        host.console.error(format("kqmail: cannot open the toss journal %s (%s); left as it is",
                                  path.c_str(), describe(r.error)));
      continue;
    }
    int badLine = 0;
    std::optional<TossJournalContent> journal =
        e.link ? std::nullopt : readTossJournal(*r.file, prefix, badLine);
    if (!journal) {
      host.console.error(format("kqmail: %s is not a toss journal of this board (line %d); left "
                                "as it is, nothing undone",
                                path.c_str(), badLine));
      continue;
    }
    std::optional<std::string> packet =
        journal->packet.empty() ? std::nullopt : host.fs.hostPath(journal->packet);
    if (!packet || !host.fs.stat(journal->packet)) {
      // Its packet is gone: the toss was complete.
      host.fs.remove(path);
      continue;
    }
    std::optional<FiledBySection> filed = Recovery(ctx, path, *journal).run();
    if (!filed) {
      // Said why; the journal stays for the next start, and its packet is
      // not tossed afresh meanwhile.
      found.elsewhere.insert(*packet);
      continue;
    }
    InterruptedToss& toss = found.taken[*packet];
    toss.filed = std::move(*filed);
    toss.journal = std::make_unique<TossJournal>(host, prefix, path, std::move(r.file), std::move(*journal));
  }
  return found;
}

}  // namespace kq::mail
