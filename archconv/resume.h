#pragma once
// The note that lets a later run finish what a killed or aborted one began.
// While an archive of the directory being converted is packed again, the
// note beside it names the archive, its new name and its old stamp. The new
// archive is ours alone while the old one is still there, so a later run
// that finds both removes the new one and converts the old again; once the
// old one is gone the new one is complete, and the later run only finishes
// the steps after the packing (comment, upload record, stamp).
#include <optional>
#include <string>

#include "platform/host.h"

namespace kq::archconv {

// No extension: no "*.EXT" search of the converter ever finds it.
constexpr const char* kResumeNote = "kqfilcvt-resume";

struct PendingArchive {
  std::string oldName;  // as found in the directory
  std::string newName;  // base name and target extension
  DosStamp stamp;       // the old archive's
  bool update = false;  // the upload record follows the new name
};

bool writeNote(Host& host, const PendingArchive& pending);
// The note's contents; `present` tells a note that cannot be read apart from
// none at all.
struct NoteRead {
  bool present = false;
  std::optional<PendingArchive> pending;
};
NoteRead readNote(Host& host);
void removeNote(Host& host);

}  // namespace kq::archconv
