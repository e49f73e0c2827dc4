#pragma once
// The pack run's journal, "KQPACK.JNL" in the outbound directory: each step
// that puts messages into working packets and bundles is noted there, and
// the note synced, before the step is taken, so that the next pack run can
// finish or undo a run that was killed or lost its power at any point, and
// every new message goes out exactly once.
//
// Three kinds of notes, each ended by a line that carries its CRC (a note
// cut short is not believed, nor anything after it):
//   B  a batch of packed messages in a working packet (a section's new
//      messages, or a net mail message): the bytes it takes there, their
//      CRC, and the stored messages it holds, noted when the bytes have
//      been written. Their sent marks are written only once the note, the
//      bytes and the packet's name are on disk. A packet's first note, made
//      before its header is written, is a batch of no bytes. The next run
//      keeps a batch whose bytes it finds whole (marking its messages where
//      the dead run had not) and cuts the packet back after the last one it
//      keeps, so that nothing written after that goes out.
//   D  working packets archived into a mail bundle that is on disk, the
//      bundle about to be listed: the next run lists it where that was not
//      done and deletes the packets.
//   U  working packets about to be added to a node's outbound packet (the
//      archiver made no bundle): the next run deletes the packets when the
//      added bytes are whole there, and otherwise cuts the outbound packet
//      back and keeps them for the next bundle.
// A working packet the journal does not name (left by an older run) is kept
// as it is, for the next bundle.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailproc/context.h"

namespace kq::mail {

// A stored message whose packed form is in a batch.
struct MarkRef {
  int section = 0;
  int64_t offset = 0;  // of its header when it was packed
  int32_t number = 0;
  std::string entryTime;  // its 24 characters, to know it again after a repack
};

class PackJournal {
 public:
  PackJournal(MailContext& ctx, std::string outbound);
  ~PackJournal();
  PackJournal(const PackJournal&) = delete;
  PackJournal& operator=(const PackJournal&) = delete;

  const std::string& path() const { return path_; }

  // Takes the journal (waiting while another pack run holds it) and puts
  // right what the last run left unfinished. An outbound directory that
  // does not exist holds no journal: the run's first packet reports it.
  void recover();

  // Notes a step before it is taken; false (with a stderr line) when the
  // note cannot be put on disk, and then the step must not be taken.
  bool batch(const std::string& packet, int64_t start, int64_t end, uint32_t crc,
             const std::vector<MarkRef>& marks);
  bool bundled(const std::string& bundle, NodeAddress dest, std::string_view sendCode,
               const std::vector<std::string>& packets);
  bool unbundled(const std::string& outPacket, int64_t start, std::string_view bytes,
                 const std::vector<std::string>& packets);

  // Every step noted is done and on disk: the journal starts afresh.
  void clear();
  // The run is over: the journal goes. (A run that ends early keeps it when
  // it notes anything.)
  void finish();

 private:
  bool note(const std::string& lines);
  bool ensureOpen();

  MailContext& ctx_;
  std::string outbound_;
  std::string path_;
  std::unique_ptr<File> file_;
  int64_t length_ = 0;
};

}  // namespace kq::mail
