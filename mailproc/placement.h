#pragma once
// A mail bundle's packets come into the inbound directory all at once or not
// at all. The archiver unpacks into a staging directory of the run's own
// inside the inbound directory (".KQUNPKnnnn", which no search of the run
// finds); the files are put on disk, a placement note beside the sections
// ("%sUNPK%04X.JNL", the suite's own state like the toss journal, held while
// in use) lists them with the names they are to have, and only then is
// each renamed into the inbound directory in one step. The bundle is
// deleted after that, and the note last. A run that dies at any point
// leaves a note that the next start acts on:
//   B <bundle>                                   the bundle being unpacked
//   S <staging directory>
//   F <size> <crc>\t<staged name>\t<name in the inbound directory>
//   E <crc of the lines before>
// While the bundle is still there, the files placed are taken back and the
// bundle is unpacked again; once it is gone, the files not yet placed are.
#include <memory>
#include <set>
#include <string>

#include "mailproc/context.h"

namespace kq::mail {

class Placement {
 public:
  // The bundle is held exclusively from here until the placement is done,
  // so that a second run never unpacks it too: nullptr when another run
  // holds it (it is passed over, with a line on stderr). `inbound` is the
  // directory prefix, ending in a separator.
  static std::unique_ptr<Placement> begin(MailContext& ctx, const std::string& inbound,
                                          const std::string& bundle);
  ~Placement();
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  // Where the archiver is to unpack: the staging directory, or the inbound
  // directory itself when no staging directory can be made (with a line on
  // stderr).
  const std::string& unpackInto() const { return unpackInto_; }

  // Moves what the archiver left into the inbound directory, as described
  // above; then, when `deleteBundle`, deletes the bundle. False (a line on
  // stderr) when the placement could not be made safe; the bundle then
  // stays.
  bool finish(bool deleteBundle);

  // The archiver failed: nothing it left comes into the inbound directory
  // and the bundle stays, to be unpacked whole by a later run. Placing part
  // of it would toss those packets again when the bundle is unpacked next.
  void abandon();

 private:
  Placement(MailContext& ctx, std::string inbound, std::string bundle, std::unique_ptr<File> held);

  MailContext& ctx_;
  std::string inbound_, bundle_, stage_, unpackInto_;
  std::unique_ptr<File> held_;  // the bundle, held while it is unpacked
  std::string notePath_;
  std::unique_ptr<File> note_;  // the placement note, held while in use
};

// Start of the unpack run: every placement note of the board that no run
// holds is acted on, as described above. A note that names anything outside
// the inbound directory or does not parse is refused with a line on stderr
// and left, changing nothing.
void recoverPlacements(MailContext& ctx, const std::string& inbound);

// The names of the files that placements not yet settled put into the
// inbound directory, upper-cased: a run at work tosses them itself, and
// those of a run that died are taken back or finished by the next start.
std::set<std::string> namesBeingPlaced(MailContext& ctx, const std::string& inbound);

}  // namespace kq::mail
