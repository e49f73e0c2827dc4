#pragma once
// The toss journal: what makes a killed toss repeatable. It is the suite's
// own state, so it lives beside the section files, where no unpacker,
// mailer or TIC install ever writes, and where kqrepack finds it too:
// "%sTOSS%04X.JNL" with the section path prefix.
//
//   P <packet path>                          the packet being tossed
//   S <highest> <count> <length> <section>   before the first append
//   W <highest> <count> <section>            before a header is written back
//   X <section>                              another program appended between
//                                            two visits of this toss
//
// A toss holds its journal open and locked from its first append until its
// packet is deleted (the commit point), and then removes it. At the next
// start a journal that nobody holds belongs to a toss that was cut short:
// while its packet is still there, the appends are undone, and the packet is
// tossed again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/section.h"
#include "mailproc/context.h"

namespace kq::mail {

// The pattern that finds every toss journal of a board.
std::string journalPattern(std::string_view sectionPrefix);

class TossJournal {
 public:
  TossJournal(MailContext& ctx, std::string packetPath);
  // A toss that was not finished keeps its journal for the next start.
  ~TossJournal();
  TossJournal(const TossJournal&) = delete;
  TossJournal& operator=(const TossJournal&) = delete;

  void recordSection(const std::string& section, int64_t length, const SectionHeader& h);
  void noteWriteBack(const std::string& section, const SectionHeader& h);
  void noteForeign(const std::string& section);
  // The packet is deleted: the toss is complete and its journal goes.
  void finish();
  // The journal's file, empty while the toss has recorded nothing.
  const std::string& path() const { return path_; }

 private:
  void add(const std::string& line);

  MailContext& ctx_;
  std::string packet_;
  std::string path_;
  std::unique_ptr<File> file_;
  bool failed_ = false;
};

// Start of the packet passes: every journal of the board that no toss holds
// is checked and, when it names only this board's section files, undone
// where its packet still exists (and nobody else has appended since) and
// removed. A journal that names anything else or does not parse is refused
// with one line on standard error and left as it is, changing nothing.
void recoverInterruptedTosses(MailContext& ctx);

}  // namespace kq::mail
