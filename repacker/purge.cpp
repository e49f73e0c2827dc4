/*
 * Drops a section's oldest messages by finding the offset at which the kept ones begin and copying
 * from there into a temporary file that replaces the section. purgeSection first gets the section
 * exclusively with no toss at it, then runs passOverOldest, copyPass and the commit in that order.
 * oldestPass finds the stopping place from counts alone, for a caller that has already surveyed
 * the messages.
 */
#include "repacker/purge.h"

#include "common/section.h"
#include "platform/exit.h"
#include "repacker/entry_time.h"
#include "repacker/file_ops.h"
#include "repacker/rewrite.h"
#include "repacker/toss_guard.h"

namespace kq::repack {

int64_t passOverOldest(Pass& pass, File& inFile, const std::string& inName, int32_t level,
                       int32_t count, int64_t cutoff) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  const int64_t length = in.length();
  int64_t pos = kFirstMessageOffset;
  in.seek(pos);
  // With level 100 and count 103, three undeleted messages are passed over and the offset after
  // the third is returned.
  while (level < count && pos < length) {
    MessageHeader header;
    if (in.read(header.bytes.data(), kMessageHeaderSize) < kMessageHeaderSize) break;
    std::string_view entry(reinterpret_cast<const char*>(header.bytes.data()) +
                               MessageHeader::kEntryTime,
                           MessageHeader::kEntryTimeWidth);
    // Strictly later: a message entered exactly 24 hours ago can still be purged.
    if (entryTimeSeconds(entry) > cutoff) {
      pass.host.console.write(kTooNewToPurge);
      break;
    }
    // A deleted message is passed over without lowering the count, so it uses up none of the
    // purge.
    if (!header.deleted()) --count;
    // Onwards by the header and body just read, as the copy pass reads the
    // file; a stored next-message offset pointing backwards could otherwise
    // send this loop round for ever.
    pos += static_cast<int64_t>(kMessageHeaderSize) + header.bodyLength();
    if (pos < length) in.seek(pos);
  }
  return pos;
}

void announcePurge(Pass& pass, PurgeLevel level, int32_t copied) {
  pass.host.console.print("Purging %ld of a Total of %ld Messages from Section %d [%s]\n",
                          static_cast<long>(copied - level.level), static_cast<long>(copied),
                          pass.section, level.configured ? "CONFIG" : "COMMANDLINE");
}

OldestPass oldestPass(int32_t level, int32_t count, int32_t firstTooNew) {
  const int32_t over = count > level ? count - level : 0;
  // With level 100 and count 103, over is 3. A first too-new message at place 3 is never reached,
  // so the pass ends normally; at place 1 it stops the pass after one message.
  if (firstTooNew >= over) return {over, false};
  return {firstTooNew, true};
}

void purgeSection(Pass& pass, const std::string& sectionName, const std::string& tempName,
                  PurgeLevel level, int32_t copied, int64_t cutoff,
                  const std::string& sectionPrefix) {
  announcePurge(pass, level, copied);
  OpenResult opened;
  for (;;) {
    opened = openExclusive(pass.host, pass.mt, sectionName, SectionOpen::Existing);
    pass.mt.yield();
    if (!opened) {
      pass.host.console.print("KQREPACK: Error opening  %s", sectionName.c_str());
      exitProgram(1);
    }
    // Between the two swaps the section is free: a toss may have begun on it.
    const TossCheck toss = tossAt(pass.host, sectionPrefix, sectionName);
    if (toss.state == TossState::None) break;
    // The hold is given up before the wait, and the loop then opens the section and checks for a
    // toss again under the new hold.
    opened.file->close();
    pass.mt.yield();
    if (toss.state == TossState::Interrupted) {
      reportInterruptedToss(pass.host, sectionName, toss.journal);
      // The section stays as the copy left it, without the purge.
      return;
    }
    waitForToss(pass.host, pass.mt, toss.journal);
  }
  Rewrite rewrite(pass.host, pass.mt, sectionName, tempName, std::move(opened.file));
  const std::optional<SectionHeader> header = readSectionHeader(rewrite.section());
  pass.mt.yield();
  if (!header) fileFailure(pass.host, "reading " + sectionName, rewrite.section().error());
  int64_t from = passOverOldest(pass, rewrite.section(), sectionName, level.level, copied, cutoff);
  copyPass(pass, rewrite.section(), sectionName, from, header->highest, rewrite.temp(), tempName);
  rewrite.commit();
}

}  // namespace kq::repack
