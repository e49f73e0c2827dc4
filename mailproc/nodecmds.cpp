// Node mail-state commands: poll a node, or change the flavour of all mail
// waiting for it by renaming its flow files and outbound packets.
#include <cctype>

#include "common/format.h"
#include "mailproc/flowfile.h"
#include "mailproc/jobs.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

std::string nodePattern(const std::string& outbound, uint16_t net, uint16_t node,
                        const char* extension) {
  return format("%s\\%s.%s", outbound.c_str(), hexName(net, node).c_str(), extension);
}

// Renames every file of both patterns to the new flavour letter. A rename
// never replaces a file, so when two files would get one name the first
// found is renamed and the other keeps its flavour.
void changeFlavour(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound,
                   const char* flowPattern, const char* packetPattern, char letter) {
  NodeBusyFlag busy(ctx, outbound, net, node);
  for (const char* extension : {flowPattern, packetPattern}) {
    const std::string pattern = nodePattern(outbound, net, node, extension);
    SearchResult found = ctx.host.fs.search(pattern, attr::kAll);
    if (found.error != FileError::None) {
      ctx.host.console.error(format("kqmail: cannot read the outbound directory for %s: %s",
                                    pattern.c_str(), describe(found.error)));
      exitProgram(10);
    }
    for (const DirEntry& e : found.entries) {
      if (e.attributes & attr::kDirectory) continue;
      const std::string& from = e.path;
      std::string to = from;
      char& flavour = to[to.size() - 3];
      // The letter keeps the case the name has on disk.
      flavour = std::islower(static_cast<unsigned char>(flavour))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))
                    : letter;
      if (to != from) ctx.host.fs.rename(from, to);
    }
  }
  syncDirOf(ctx.host.fs, outbound + "\\");
}

}  // namespace

void pollNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound) {
  ctx.host.console.print("Processing Request for Poll of System %d/%d\n",
                         static_cast<int16_t>(net), static_cast<int16_t>(node));
  NodeBusyFlag busy(ctx, outbound, net, node);
  std::string path = nodePattern(outbound, net, node, "CLO");
  OpenResult r = ctx.host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenOrCreate});
  if (!r) {
    // No call would follow: a cron job must hear of it, as of any flow file
    // that cannot be opened.
    ctx.host.console.error(format("kqmail: cannot create %s: %s; the system is not polled",
                                  path.c_str(), describe(r.error)));
    exitProgram(10);
  }
  r.file->close();
  // The call is due once the flow file's name is on disk.
  syncDirOf(ctx.host.fs, path);
}

void holdNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound) {
  ctx.host.console.print("Processing Request to HOLD All Mail for System %d/%d\n",
                         static_cast<int16_t>(net), static_cast<int16_t>(node));
  changeFlavour(ctx, net, node, outbound, "?LO", "?UT", 'H');
}

void directNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound) {
  ctx.host.console.print("Processing Request to Change All Mail for System %d/%d to DIRECT\n",
                         static_cast<int16_t>(net), static_cast<int16_t>(node));
  changeFlavour(ctx, net, node, outbound, "?LO", "?UT", 'D');
}

void crashNode(MailContext& ctx, uint16_t net, uint16_t node, const std::string& outbound) {
  ctx.host.console.print("Processing Request for CRASH Mail for System %d/%d\n",
                         static_cast<int16_t>(net), static_cast<int16_t>(node));
  changeFlavour(ctx, net, node, outbound, "HLO", "HUT", 'C');
}

}  // namespace kq::mail
