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
// with a line on stderr naming it and its size.
//
// The first `passOver` messages the copy keeps are not written: a purge
// that would pass over them in a copy of this copy is done by this one. The
// screen shows the copy as if they had been written (the alert line's
// highest number counts them); the result and the new section header count
// only what was written.
CopyResult copyPass(Pass& pass, File& in, const std::string& inName, int64_t from,
                    int32_t highest, File& out, const std::string& outName, int32_t passOver = 0);

// What copyPass from the same place would keep, read off the message
// headers alone: nothing is written, printed or asked.
struct CopyForecast {
  // False when a flagged message would be asked about: what the copy keeps
  // then waits for the answers.
  bool known = true;
  int32_t kept = 0;
  int32_t highest = 0;  // highest message number among the kept
  // The last kept message alone holds the highest number, so a copy pass
  // over the copy runs to its end (it would stop after the first message
  // holding the highest number and keep the rest aside).
  bool endsAtHighest = true;
  // Place among the kept messages of the first one entered after the
  // cutoff; `kept` when there is none.
  int32_t firstTooNew = 0;
};

CopyForecast forecastCopy(Pass& pass, File& in, const std::string& inName, int64_t from,
                          int32_t highest, int64_t cutoff);

// "Processing Message %ld\r" for every message of a section file written
// by copyPass, from its first message on, as a copy pass over it prints
// them, and the newline after them.
void showCopied(Pass& pass, File& copy, const std::string& copyName);

}  // namespace kq::repack
