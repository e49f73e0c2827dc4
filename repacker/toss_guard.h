#pragma once
// A section that a toss has appended to is never rewritten before that toss
// is done: the toss's journal (common/toss_journal.h) names the section and
// the length it had, and the next kqmail -U finishes an interrupted toss by
// what it finds after that length.
#include <string>

#include "common/multitasker.h"
#include "platform/host.h"

namespace kq::repack {

enum class TossState {
  None,         // no toss journal names the section
  AtWork,       // a toss holds its journal: wait until it is done
  Interrupted,  // a toss was cut short: leave the section to kqmail -U
};

struct TossCheck {
  TossState state = TossState::None;
  std::string journal;  // the journal that names the section
};

TossCheck tossAt(Host& host, const std::string& sectionPrefix, const std::string& section);

// "Waiting 10 Seconds for Access to %s\n" with the journal of the toss at
// work, and the wait.
void waitForToss(Host& host, Multitasker& mt, const std::string& journal);

// The line on stderr for a section left to kqmail -U.
void reportInterruptedToss(Host& host, const std::string& section, const std::string& journal);

}  // namespace kq::repack
