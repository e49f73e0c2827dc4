#pragma once
// The toss journal: what lets the next run finish a toss that was killed or
// lost its power, so that every message of a packet lands exactly once. It
// is the suite's own state, so it lives beside the section files, where no
// unpacker, mailer or TIC install ever writes, and where kqrepack finds it
// too: "%sTOSS%04X.JNL" with the section path prefix.
//
//   P <packet path>                          the packet being tossed
//   S <highest> <count> <length> <section>   a section's header and length
//                                            before the toss first appended
//                                            to it, on disk before that
//                                            append
//
// (W and X lines of an older toss are read and passed over.) A toss holds
// its journal open and locked from its first append until its packet is
// deleted (the commit point), and then removes it. A journal that nobody
// holds belongs to a toss that was cut short: while its packet is still
// there, the next kqmail -U finishes that toss, and kqrepack leaves the
// sections it names alone until then.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/section.h"
#include "platform/host.h"

namespace kq {

// The pattern that finds every toss journal of a board.
std::string tossJournalPattern(std::string_view sectionPrefix);

struct TossJournalContent {
  std::string packet;  // empty: nothing was recorded yet
  struct Section {
    std::string name;
    SectionHeader header;
    int64_t length = 0;
  };
  std::vector<Section> sections;
};

// Reads a journal and checks every line: nullopt, with the number of the
// first line that a toss never writes or that names anything but this
// board's SEC01 to SEC80 (with the configured prefix) in `badLine`. A last
// line without its line end was cut short and counts as not written.
std::optional<TossJournalContent> readTossJournal(File& file, std::string_view sectionPrefix,
                                                  int& badLine);

class TossJournal {
 public:
  TossJournal(Host& host, std::string sectionPrefix, std::string packetPath);
  // Takes over a journal left by an interrupted toss, already held.
  TossJournal(Host& host, std::string sectionPrefix, std::string path, std::unique_ptr<File> held,
              TossJournalContent content);
  // A toss that was not finished keeps its journal for the next start.
  ~TossJournal();
  TossJournal(const TossJournal&) = delete;
  TossJournal& operator=(const TossJournal&) = delete;

  // Whether the toss has appended to the section already.
  bool names(const std::string& section) const;
  // Before the first append to a section: its length and header, written
  // to the journal. False when that cannot be done: the toss must then not
  // append to the section.
  bool recordSection(const std::string& section, int64_t length, const SectionHeader& h);
  // Puts every section recorded so far on disk, and the journal's name the
  // first time; nothing to do when they are there already. The toss calls
  // it before any byte it appends to a recorded section is written: a power
  // failure must never leave appends that no journal names. False when it
  // cannot be done (error() tells why).
  bool putOnDisk();
  // The packet is deleted: the toss is complete and its journal goes.
  void finish();
  // The journal's file, empty while the toss has recorded nothing.
  const std::string& path() const { return path_; }
  // What it holds: the sections appended to, with their state before.
  const TossJournalContent& content() const { return content_; }
  // Why the last record could not be put on disk.
  FileError error() const { return error_; }

 private:
  bool add(const std::string& line);

  Host& host_;
  std::string prefix_;
  std::string path_;
  std::unique_ptr<File> file_;
  TossJournalContent content_;
  FileError error_;
  bool unsynced_ = false;   // lines written that are not yet on disk
  bool nameSynced_ = false;  // the journal's directory entry is on disk
};

// The journals of the board that name `section`, each with whether a toss
// at work holds it. A journal that cannot be read or is not one of this
// board's does not count (the tosser refuses it with its own line).
struct JournalNaming {
  std::string path;
  bool held = false;
};
std::vector<JournalNaming> tossJournalsNaming(Host& host, std::string_view sectionPrefix,
                                              std::string_view section);

// The journal (other than `except`) whose packet is `packet` (compared as
// host paths); empty when there is none. A packet that another toss's
// journal names is that toss's to finish.
std::string tossJournalOf(Host& host, std::string_view sectionPrefix, std::string_view packet,
                          std::string_view except);

}  // namespace kq
