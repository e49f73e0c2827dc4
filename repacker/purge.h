#pragma once
// The purge: a repacked section that still holds more messages than its
// purge level is copied once more without its oldest messages, sparing those
// entered during the last 24 hours.
#include <cstdint>
#include <string>

#include "repacker/copy_pass.h"

namespace kq::repack {

struct PurgeLevel {
  int32_t level = 0;        // 1 to 32767
  bool configured = false;  // the section's configured level ("CONFIG")
};

// From the first message header on, passes over the oldest messages while
// more than `level` of the `count` messages are left (deleted ones do not
// count), stopping with "Messages Found Too New to Purge - Continuing With
// Partial Purge." at the first one entered after `cutoff`. Returns the
// offset of the first message to keep.
int64_t passOverOldest(Pass& pass, File& in, const std::string& inName, int32_t level,
                       int32_t count, int64_t cutoff);

// The "Purging" line for a purge of `copied` messages down to `level`.
void announcePurge(Pass& pass, PurgeLevel level, int32_t copied);

// Shown when the pass over the oldest stops at a message too new to purge.
constexpr const char* kTooNewToPurge =
    "Messages Found Too New to Purge - Continuing With Partial Purge.";

// What passOverOldest does to a copy whose messages are known without
// reading it: `count` messages, none deleted, of which the one at place
// `firstTooNew` (counted from 0; `count` for none) is the first entered
// after the cutoff.
struct OldestPass {
  int32_t passedOver = 0;
  bool stoppedAtTooNew = false;  // with the kTooNewToPurge line
};
OldestPass oldestPass(int32_t level, int32_t count, int32_t firstTooNew);

// The whole purge of section pass.section after a copy pass that wrote
// `copied` messages: the "Purging" line, the reopen, the pass over the oldest
// messages, the second copy pass and the swap. A toss that began on the
// section since the repack is waited for; when it was cut short, the purge
// is left for a later run.
void purgeSection(Pass& pass, const std::string& sectionName, const std::string& tempName,
                  PurgeLevel level, int32_t copied, int64_t cutoff,
                  const std::string& sectionPrefix);

}  // namespace kq::repack
