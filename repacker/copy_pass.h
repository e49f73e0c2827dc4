#pragma once
// The copy pass: the messages of a section file from a given message header
// on, less the removed ones, into the temporary file behind a new section
// header, each with its next-message offset recomputed.
#include <cstdint>
#include <string>
#include <vector>

#include "common/multitasker.h"
#include "platform/host.h"
#include "repacker/options.h"
#include "repacker/question.h"

namespace kq::repack {

// Bodies move in pieces of this size through the one body buffer.
constexpr std::size_t kBodyPiece = 20000;

// What a pass over one section needs.
struct Pass {
  Host& host;
  Multitasker& mt;
  DeletionMode mode;
  FlaggedQuestion& question;
  int section;
  std::vector<char>& body;  // kBodyPiece bytes
  int keptAside = 0;        // side files written for bytes a copy left out
};

struct CopyResult {
  int32_t written = 0;  // messages written to the temporary file
  int32_t highest = 0;  // highest message number among them
};

// Copies from the message header at `from` in `in` (whose section header
// gave `highest`) into `out`, and writes the new section header at offset 0
// of `out`. Stops at a header that is not whole, at a message numbered
// above `highest` (with the two alert lines), after the message numbered
// `highest`, and at the end of the file. A message whose body runs past the
// end of the file is not whole and is not kept. Nothing a stop leaves out
// is lost: the bytes from where the copy stopped to the end of the section
// go into a side file beside it (on disk before the section is replaced),
// with a line on stderr naming it and its size. "Processing Message" is
// shown for the messages whose headers lie at `shownBefore` or after (a
// survey has shown the others).
CopyResult copyPass(Pass& pass, File& in, const std::string& inName, int64_t from,
                    int32_t highest, File& out, const std::string& outName,
                    int64_t shownBefore = 0);

// A copy pass's reading without its writing, from the first message header
// on: it shows what the copy shows of each message it meets, asks nothing,
// and tells what the copy would keep. When that is all known, the one
// rewrite below writes what survives the copy and the purge after it.
struct CopySurvey {
  // False when the copy would ask about a flagged message: the survey
  // stops there, before showing it.
  bool known = true;
  int64_t shownBefore = 0;  // messages with headers before this are shown
  int32_t kept = 0;
  int32_t highest = 0;  // highest message number among the kept
  // The last kept message alone holds the highest number, so a copy pass
  // over the copy runs to its end (it would stop after the first message
  // holding the highest number and keep the rest aside).
  bool endsAtHighest = true;
  // Place among the kept messages of the first one entered after the
  // cutoff; `kept` when there is none.
  int32_t firstTooNew = 0;
  int64_t firstTooNewAt = 0;  // its header's offset
  // Offsets of the last `level` kept messages (of the purge level the
  // survey was given), round-robin by place.
  std::vector<int64_t> lastKeptAt;
  struct End {
    int64_t stoppedAt = 0;           // what lies from here to the end is not copied
    bool aboveHighest = false;       // at a message numbered above the highest
    int64_t shortHeader = -1;        // bytes of a header cut short, or -1
    bool bytesAfterHighest = false;  // after the message holding the highest number
    int32_t highestMet = 0;          // that message's number
    bool bodyCut = false;            // at a message whose body runs past the end
    int32_t cutBody = 0;             // its number, body length and what is left of it
    int64_t cutBodyLength = 0, cutBodyLeft = 0;
  } end;

  bool settled() const { return known && endsAtHighest; }
  // Offset of the kept message at `place`, one of firstTooNew and the
  // last `level`.
  int64_t keptAt(int32_t place) const;
};

CopySurvey surveyCopy(Pass& pass, File& in, const std::string& inName, int32_t highest,
                      int64_t cutoff, int32_t level);

// What copyPass does where it stops, for a settled survey: the lines on
// stderr, the side file and the alert lines, and the newline after the
// messages shown.
void endSurveyedCopy(Pass& pass, File& in, const std::string& inName, const CopySurvey& survey);

// The kept messages from the message header at `from` on (one the survey
// met) to where the survey stopped, into `out` behind the new section
// header. With `show` (a purge's copy), "Processing Message" for each and
// the newline after them.
CopyResult writeKept(Pass& pass, File& in, const std::string& inName, int32_t highest,
                     int64_t from, File& out, const std::string& outName, bool show);

}  // namespace kq::repack
