#pragma once
// Finishing a toss that was killed or lost its power. The toss journal
// (common/toss_journal.h) names the packet and, for each section the toss
// appended to, its length and header before; the packet's deletion
// committed the toss. Recovery rolls forward: the messages the toss filed
// are found again in their sections, and the toss goes on with those that
// are not there, so that whatever ran in between (the board
// storing a message, a pack run marking messages sent) keeps its work and
// no message is stored twice.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/toss_journal.h"
#include "mailproc/context.h"
#include "mailproc/jobs.h"

namespace kq::mail {

struct InterruptedToss {
  std::unique_ptr<TossJournal> journal;  // held from recovery until the toss is finished
  FiledBySection filed;                  // the packet's messages already in their sections
};

struct InterruptedTosses {
  // Taken over from tosses that were cut short, by the packet's host path.
  std::map<std::string, InterruptedToss> taken;
  // The host paths of packets whose journal another run holds: that run
  // finishes them, and this one passes them over.
  std::set<std::string> elsewhere;
};

// Start of the packet passes: every toss journal of the board that no toss
// holds is checked; one that names anything but this board's section files
// or does not parse is refused with one line on standard error and left as
// it is, changing nothing. A journal whose packet is gone belonged to a
// finished toss and is removed. For one whose packet is still there, the
// messages the toss filed are found in their sections by the fields and
// body the tosser stores (what other programs appended between them is
// kept), whatever the toss left half written or beyond the first message
// it did not finish is cut off, the section headers are set right and put
// on disk, and the toss is handed back to be finished.
InterruptedTosses recoverInterruptedTosses(MailContext& ctx);

}  // namespace kq::mail
