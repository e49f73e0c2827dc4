#pragma once
// The pack run's side of the outbound area: working packets, mail bundles
// made by the compression command and their flow file lines.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mailproc/context.h"
#include "mailproc/packet.h"

namespace kq::mail {

class PackJournal;

// A working packet "DDHHMMSS.PKT" while the pack run writes into it.
struct WorkingPacket {
  std::string path;
  std::unique_ptr<File> file;
  int64_t end = 0;     // the bytes written whole so far
  bool named = false;  // its name is on disk (its directory synced)
  bool open() const { return file != nullptr; }
};

// Own address minus destination, each part wrapped to 16 bits, as
// "%04.4x%04.4x".
std::string addressDifference(const Settings& config, NodeAddress dest);

// "Su", "Mo", ... "Sa" for weekday 0 (Sunday) to 6.
std::string weekdayLetters(int weekday);

// The next character after `c` in the bundle digit sequence 0-9, a-z;
// 0 after 'z'.
char nextBundleDigit(char c);

// The last character of the next bundle "%s\<diff>.<letters>?": '0' when
// there is none yet, else one after the highest present (0-9, then a-z).
// When 'z' is taken the lowest unused character is chosen; nullopt when all
// 36 are taken.
std::optional<char> bundleDigit(MailContext& ctx, const std::string& outbound,
                                const std::string& difference, const std::string& letters);

// The text a flow file line names `path` by: the DOS path as built when the
// outbound path is a DOS path, the host path as it is on disk ('/'
// separators, the true spelling of every directory) when the outbound path
// is a native one.
std::string flowLinePath(MailContext& ctx, const std::string& outbound, const std::string& path);

// Lists `bundlePath` in the destination's flow file (HLO, DLO, CLO that
// exist first, else the send code's flavour) under the node's busy flag.
// "Can't open %s - Abort\n" and exit code 10 when no flow file opens.
void listBundle(MailContext& ctx, const std::string& outbound, NodeAddress dest,
                std::string_view sendCode, const std::string& bundlePath);

// Ends and closes the packet, archives every working packet of the outbound
// directory into the destination's next mail bundle and lists it. When the
// archiver fails or leaves no bundle, the working packets go to the node's
// outbound packet instead (a line on stderr says so). The working packets
// that went into the bundle or the outbound packet are deleted; one that
// could not be added stays for the next bundle. Each step is noted in the
// journal first and put on disk before the packets go: the bundle and the
// directory entry that names it, the flow file line, the outbound packet.
// A packet whose end cannot be written ends the run ("Unable to Create
// Outbound File %s - Abort", exit code 3) and stays for the next run.
void bundlePacket(MailContext& ctx, const std::string& outbound, WorkingPacket& packet,
                  NodeAddress dest, std::string_view sendCode, PackJournal& journal);

// Appends the packed messages of the packet file `packetPath` (everything
// after its header, less its closing zero word) to the node's outbound
// packet "%s\%04.4x%04.4x.%cUT" (HUT, DUT, CUT that exist first, else the
// send code's flavour, O for normal), replacing that file's closing zero
// word, or making it with the packet's header, and puts it on disk. With a
// journal, the bytes added are noted there first. On a failure (its reason
// returned) the outbound packet is left as it was.
FileError appendToOutboundPacket(MailContext& ctx, const std::string& outbound, NodeAddress dest,
                                 std::string_view sendCode, const std::string& packetPath,
                                 PackJournal* journal = nullptr);

}  // namespace kq::mail
