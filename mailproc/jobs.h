#pragma once
// The jobs the run driver chooses between, one per source unit. Each may end
// the program itself (kq::ProgramExit) on its fatal errors.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "mailproc/context.h"
#include "mailproc/packet.h"

namespace kq {
class TossJournal;
}  // namespace kq

namespace kq::mail {

// Mail definitions file (definitions.cpp): fills the run settings that are
// still empty and the file echo area table.
void readDefinitions(MailContext& ctx, const std::string& defPath);

// How many of a packet's messages for each section file (its name
// upper-cased) an interrupted toss filed already: the first ones of those
// the packet has for that section.
using FiledBySection = std::map<std::string, std::size_t>;

// Tosser (tosser.cpp): files every packed message of one open packet,
// positioned after its header.
// What it appends is recorded in the journal first (common/toss_journal.h);
// the messages an interrupted toss of the packet filed (`filedAlready`)
// are passed over.
void tossPacket(MailContext& ctx, File& packet, TossJournal& journal, const PacketHeader& header,
                const FiledBySection& filedAlready);

// Scanner (scanner.cpp): the pack run.
void packRun(MailContext& ctx, const std::string& outbound);

// Node mail-state commands (nodecmds.cpp).
void pollNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound);
void crashNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound);
void directNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound);
void holdNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound);

// TIC run (tic.cpp), with the inbound prefix as the driver holds it.
void ticRun(MailContext& ctx, const std::string& inboundPrefix);

// Dialogs (dialogs.cpp); both end the program.
[[noreturn]] void attachDialog(MailContext& ctx, const std::string& outbound);
[[noreturn]] void requestDialog(MailContext& ctx, const std::string& outbound);

}  // namespace kq::mail
