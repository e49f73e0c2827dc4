// Mail bundles: the compression command over the working packets, the
// bundle's name and its line in the destination's flow file.
#include "mailproc/outbound.h"

#include <cctype>
#include <vector>

#include "common/format.h"
#include "common/outside.h"
#include "mailproc/flowfile.h"
#include "mailproc/pack_journal.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

constexpr const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kDigitCount = 36;

int digitRank(char c) {
  char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int i = 0; i < kDigitCount; ++i)
    if (kDigits[i] == lower) return i;
  return -1;
}

std::string nodeFile(const std::string& outbound, NodeAddress node, char flavour,
                     const char* rest) {
  return format("%s\\%s.%c%s", outbound.c_str(), hexName(node.net, node.node).c_str(), flavour,
                rest);
}

std::unique_ptr<File> openExisting(MailContext& ctx, const std::string& path) {
  OpenResult r =
      ctx.host.fs.open(path, {Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting});
  return std::move(r.file);
}

// The node's file of the given kind ("LO" or "UT") that takes new entries:
// a hold, direct or crash one that exists, else the flavour's own (opened
// when it exists). `path` receives the name of the one chosen.
std::unique_ptr<File> existingNodeFile(MailContext& ctx, const std::string& outbound,
                                       NodeAddress node, char flavour, const char* kind,
                                       std::string& path) {
  for (char f : {'H', 'D', 'C', flavour}) {
    path = nodeFile(outbound, node, f, kind);
    if (auto file = openExisting(ctx, path)) return file;
  }
  return nullptr;
}

std::optional<std::string> readWhole(MailContext& ctx, const std::string& path) {
  OpenResult r = ctx.host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!r) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    int64_t n = r.file->read(chunk, sizeof chunk);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    ctx.yield();
  }
  return bytes;
}

bool endsWithZeroWord(const std::string& bytes) {
  return bytes.size() >= kPacketHeaderSize + 2 && bytes[bytes.size() - 1] == 0 &&
         bytes[bytes.size() - 2] == 0;
}

std::vector<std::string> workingPackets(MailContext& ctx, const std::string& outbound) {
  std::vector<std::string> paths;
  for (const DirEntry& e : ctx.host.fs.find(outbound + "\\*.PKT", attr::kAll))
    if (!(e.attributes & attr::kDirectory)) paths.push_back(e.path);
  return paths;
}

// A working packet too short to hold a message (a run died as it made it,
// before its journal noted it) has nothing to send, and the archiver takes
// every packet of the directory: it goes.
void removeHollowPackets(MailContext& ctx, const std::string& outbound) {
  for (const DirEntry& e : ctx.host.fs.find(outbound + "\\*.PKT", attr::kAll))
    if (!(e.attributes & attr::kDirectory) && !e.link && e.size < kPacketHeaderSize + 2)
      ctx.host.fs.remove(e.path);
}

// Puts a file the archiver made, and its name, on disk: the archiver itself
// may have left them to the system's cache.
bool onDisk(MailContext& ctx, const std::string& path) {
  OpenResult r = ctx.host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  FileError e = r ? FileError::None : r.error;
  if (r && !r.file->sync()) e = r.file->error();
  if (e == FileError::None) e = syncDirOf(ctx.host.fs, path);
  if (e == FileError::None) return true;
  ctx.host.console.error(format("kqmail: cannot put %s on disk: %s", path.c_str(), describe(e)));
  return false;
}

// The working packets are gone: once that is on disk, the journal has
// nothing left to finish (unless a packet could not be sent and stays).
void settle(MailContext& ctx, const std::string& outbound, PackJournal& journal) {
  if (syncDirOf(ctx.host.fs, outbound + "\\") != FileError::None) return;
  if (workingPackets(ctx, outbound).empty()) journal.clear();
}

void reallocateBuffer(MailContext& ctx) {
  if (!ctx.buffer.allocate()) {
    ctx.host.console.print("Unable to allocate required memory - Abort\n");
    exitProgram(2);
  }
}

}  // namespace

std::string addressDifference(const Settings& config, NodeAddress dest) {
  auto net = static_cast<uint16_t>(config.ownNet - dest.net);
  auto node = static_cast<uint16_t>(config.ownNode - dest.node);
  return hexName(net, node);
}

std::string weekdayLetters(int weekday) {
  static constexpr const char* kNames[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
  return kNames[((weekday % 7) + 7) % 7];
}

char nextBundleDigit(char c) {
  int rank = digitRank(c);
  return rank >= 0 && rank + 1 < kDigitCount ? kDigits[rank + 1] : 0;
}

std::optional<char> bundleDigit(MailContext& ctx, const std::string& outbound,
                                const std::string& difference, const std::string& letters) {
  std::string pattern = format("%s\\%s.%s*", outbound.c_str(), difference.c_str(), letters.c_str());
  bool used[kDigitCount] = {};
  int highest = -1;
  bool any = false;
  for (const DirEntry& e : ctx.host.fs.find(pattern, attr::kReadOnly | attr::kHidden |
                                                         attr::kSystem | attr::kArchive)) {
    any = true;
    if (e.name.size() < 12) continue;
    int rank = digitRank(e.name[11]);
    if (rank < 0) continue;
    used[rank] = true;
    if (rank > highest) highest = rank;
  }
  if (!any || highest < 0) return kDigits[0];
  if (highest + 1 < kDigitCount) return kDigits[highest + 1];
  // After 'z' the mailer has usually sent and removed the early bundles of
  // the day: take the lowest character that is free again.
  for (int i = 0; i < kDigitCount; ++i)
    if (!used[i]) return kDigits[i];
  return std::nullopt;
}

std::string flowLinePath(MailContext& ctx, const std::string& outbound, const std::string& path) {
  if (outbound.empty() || outbound.front() != '/') return path;
  auto host = ctx.host.fs.hostPath(path);
  return host ? *host : path;
}

void listBundle(MailContext& ctx, const std::string& outbound, NodeAddress dest,
                std::string_view sendCode, const std::string& bundlePath) {
  char flavour = flavourLetter(sendCode);
  char prefix = linePrefix(sendCode);
  std::string entry = flowLinePath(ctx, outbound, bundlePath);
  if (prefix) entry.insert(entry.begin(), prefix);

  NodeBusyFlag busy(ctx, outbound, dest.net, dest.node);
  std::string path;
  std::unique_ptr<File> flow = existingNodeFile(ctx, outbound, dest, flavour, "LO", path);
  if (!flow) flow = openOrCreate(ctx, path, "Can't open %s - Abort\n");
  if (!listsEntry(ctx, *flow, entry)) appendLine(ctx, *flow, entry);
  flow->close();
}

FileError appendToOutboundPacket(MailContext& ctx, const std::string& outbound, NodeAddress dest,
                                 std::string_view sendCode, const std::string& packetPath,
                                 PackJournal* journal) {
  auto packet = readWhole(ctx, packetPath);
  if (!packet) return FileError::Other;
  if (packet->size() < kPacketHeaderSize) return FileError::None;  // nothing in it to send
  std::string messages = packet->substr(kPacketHeaderSize);
  if (endsWithZeroWord(*packet)) messages.resize(messages.size() - 2);

  char flavour = flavourLetter(sendCode);
  if (flavour == 'F') flavour = 'O';
  NodeBusyFlag busy(ctx, outbound, dest.net, dest.node);
  std::string path;
  std::unique_ptr<File> out = existingNodeFile(ctx, outbound, dest, flavour, "UT", path);
  const bool made = !out;
  if (!out) {
    OpenResult r =
        ctx.host.fs.open(path, {Access::ReadWrite, Share::DenyNone, Disposition::OpenOrCreate});
    if (!r) return r.error;
    out = std::move(r.file);
  }
  const int64_t length = out->length();
  if (length < 0) return out->error();
  // A failure leaves the outbound packet as it was (a new one not at all):
  // the mailer must never send a packet cut short.
  auto failed = [&](FileError e) {
    if (made) {
      out->close();
      ctx.host.fs.remove(path);
    } else if (out->truncate(length)) {
      out->close();
    }
    return e;
  };
  int64_t at = length;
  if (length < static_cast<int64_t>(kPacketHeaderSize)) {
    // Empty (or a stub): this packet's header starts it.
    if (!out->truncate(0) || !out->seek(0) ||
        !out->write(packet->data(), kPacketHeaderSize))
      return failed(out->error());
    at = kPacketHeaderSize;
  } else if (length >= static_cast<int64_t>(kPacketHeaderSize) + 2) {
    char tail[2] = {1, 1};
    if (out->seek(length - 2) && out->read(tail, 2) == 2 && tail[0] == 0 && tail[1] == 0)
      at = length - 2;  // its closing zero word goes; ours ends the file
  }
  messages.append(2, '\0');
  if (journal && !journal->unbundled(path, at, messages, {packetPath}))
    return failed(FileError::Other);
  if (!(out->seek(at) && out->write(messages) && out->sync())) return failed(out->error());
  ctx.yield();
  if (!out->close()) return out->error();
  // A new outbound packet's name is on disk before the working packet goes.
  return syncDirOf(ctx.host.fs, path);
}

void bundlePacket(MailContext& ctx, const std::string& outbound, WorkingPacket& packet,
                  NodeAddress dest, std::string_view sendCode, PackJournal& journal) {
  if (packet.file) {
    static const uint8_t kEnd[2] = {0, 0};
    const bool ended = packet.file->seek(packet.end) && packet.file->write(kEnd, 2) &&
                       packet.file->sync();
    ctx.yield();
    if (!ended) {
      ctx.host.console.print("Unable to Create Outbound File %s - Abort\n", packet.path.c_str());
      ctx.host.console.error(format("kqmail: cannot end %s: %s; it stays for the next run",
                                    packet.path.c_str(), describe(packet.file->error())));
      exitProgram(3);
    }
    packet.file->close();
    packet.file.reset();
  }

  removeHollowPackets(ctx, outbound);
  std::vector<std::string> packets = workingPackets(ctx, outbound);
  std::string difference = addressDifference(ctx.config, dest);
  std::string letters = weekdayLetters(ctx.host.clock.localNow().weekday);
  std::optional<char> digit = bundleDigit(ctx, outbound, difference, letters);

  std::string bundle;
  int status = -1;
  if (digit) {
    bundle = format("%s\\%s.%s%c", outbound.c_str(), difference.c_str(), letters.c_str(), *digit);
    CommandLine line;
    line.op(ctx.run.compression).op(" ").outside(bundle).op(" ").op(outbound + "\\*.pkt");
    ctx.buffer.release();
    status = runThroughCommandProcessor(ctx.host, line);
    reallocateBuffer(ctx);
  }

  auto made = digit ? ctx.host.fs.stat(bundle) : std::nullopt;
  if (status == 0 && made && !made->directory && made->size > 0 && onDisk(ctx, bundle) &&
      journal.bundled(bundle, dest, sendCode, packets)) {
    listBundle(ctx, outbound, dest, sendCode, bundle);
    for (const std::string& p : packets) ctx.host.fs.remove(p);
    settle(ctx, outbound, journal);
    return;
  }

  // The archiver failed or made nothing: the messages are marked sent
  // already, so they travel unbundled in the node's outbound packet.
  if (digit && made) ctx.host.fs.remove(bundle);
  if (digit)
    ctx.host.console.error(format("kqmail: the compression command made no mail bundle %s "
                                  "(status %d); the packets go to %u/%u unbundled",
                                  bundle.c_str(), status, dest.net, dest.node));
  else
    ctx.host.console.error(format("kqmail: no free mail bundle name for %u/%u today; the "
                                  "packets go unbundled",
                                  dest.net, dest.node));
  for (const std::string& p : packets) {
    if (FileError e = appendToOutboundPacket(ctx, outbound, dest, sendCode, p, &journal);
        e == FileError::None)
      ctx.host.fs.remove(p);
    else
      ctx.host.console.error(format("kqmail: cannot add %s to the outbound packet of %u/%u (%s); "
                                    "it stays for the next bundle",
                                    p.c_str(), dest.net, dest.node, describe(e)));
  }
  settle(ctx, outbound, journal);
}

}  // namespace kq::mail
