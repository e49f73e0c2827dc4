#pragma once
// Converting the archives of the current directory with the outside
// programs of the definitions file, archives inside archives first, and
// adding comments to the archives of the target format.
#include "archconv/definitions.h"
#include "platform/host.h"

namespace kq::archconv {

// The temporary directory, a subdirectory of the directory being converted.
constexpr const char* kTempDir = "kqfilcvt.tmp";
// Depth 1 is the current directory; from this depth on nothing is converted.
constexpr int kDepthLimit = 4;

struct Converter {
  Host& host;
  const ConversionDefs& defs;
  bool update = false;  // UPDATE mode: the upload records follow
};

// Finishes the archive an earlier run was working on when it stopped, from
// the note it left in the current directory.
void resumeEarlierRun(Converter& c);

// Converts the archives of the current directory, at `depth`; at depth 1
// first whatever an earlier run left unfinished.
void convertDirectory(Converter& c, int depth);

// LABEL mode: a comment for every archive of the target format, its stamp
// kept.
void addComments(Converter& c);

}  // namespace kq::archconv
