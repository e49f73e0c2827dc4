/*
 * Tells from the toss journals whether a section may be rewritten. The wait sleeps once and
 * returns without looking at the journal again, so the caller has to repeat the check.
 */
#include "repacker/toss_guard.h"

#include "common/format.h"
#include "common/toss_journal.h"

namespace kq::repack {

TossCheck tossAt(Host& host, const std::string& sectionPrefix, const std::string& section) {
  TossCheck check;
  // A held journal wins at once, even after an unheld one; otherwise the last journal listed is
  // reported, and an empty list leaves None.
  for (const JournalNaming& j : tossJournalsNaming(host, sectionPrefix, section)) {
    if (j.held) return {TossState::AtWork, j.path};
    check = {TossState::Interrupted, j.path};
  }
  return check;
}

void waitForToss(Host& host, Multitasker& mt, const std::string& journal) {
  // The toss holds its journal as the tosser holds a section: waited for
  // the same way, without limit.
  host.console.print("Waiting 10 Seconds for Access to %s\n", journal.c_str());
  host.console.flush();
  host.clock.sleep(10);
  mt.yield();
}

void reportInterruptedToss(Host& host, const std::string& section, const std::string& journal) {
  host.console.error(format("kqrepack: %s is named by %s, the journal of a toss that was cut "
                            "short; it is left as it is until kqmail -U has finished that toss",
                            section.c_str(), journal.c_str()));
}

}  // namespace kq::repack
