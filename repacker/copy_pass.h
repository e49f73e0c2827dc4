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
CopyResult copyPass(Pass& pass, File& in, const std::string& inName, int64_t from,
                    int32_t highest, File& out, const std::string& outName);

}  // namespace kq::repack
