// KQMAIL's run driver: banner, options, definitions and configuration, the
// choice of the job, and the unpack run's bundle and packet phases.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/definitions_file.h"
#include "common/format.h"
#include "common/lines.h"
#include "common/outside.h"
#include "mailproc/driver.h"
#include "mailproc/jobs.h"
#include "mailproc/kqmail.h"
#include "common/toss_journal.h"
#include "mailproc/placement.h"
#include "mailproc/received.h"
#include "mailproc/toss_recovery.h"
#include "mailproc/tosser.h"
#include "platform/exit.h"

namespace kq::mail {

namespace {

constexpr std::size_t kSettingWidth = 79;

const std::array<const char*, 7> kBundlePatterns = {"*.MO*", "*.TU*", "*.WE*", "*.TH*",
                                                    "*.FR*", "*.SA*", "*.SU*"};

const char* const kUsagePage1[] = {
    "KQMAIL is the KQ-BBS Echo mail packing and unpacking program. Mail packets",
    "received on your system may be unpacked and converted to KQ-BBS format, and",
    "mail to be sent to other systems may also be packetized by using this program.",
    "The Syntax is:",
    "   KQMAIL -OPTION  [-D] -Cxxxxx (-Oxxxxx or -Ixxxx) -Axxxx",
    "where OPTION is '-U'  to unpack messages, or",
    "                '-P'  to pack   messages,",
    "     '-D'  is optional and indicates de-compressed ARC files are to",
    "             be deleted, following unpacking,",
    "      -Cxxxx is the fully qualified configuration file path and name,",
    "      -Ixxxx is the input path for packet files for unpacking,",
    "      -Oxxxx is the output path for storing archived mail packets, and",
    "      -Axxxx is the archive command to use.",
    "KQMAIL will read files matching *.PKT from the packet directory specified",
    "when the option is '-U', and repack the messages into KQ-BBS mail",
    "sections, following which it will delete the *.MO? files from the",
    "directory specified if the '-D' delete option is specified. When the option",
    "specified is '-P', the program will read echo mail sections and create",
    "a packet containing new outbound messages in the directory specified.",
    "Note that KQMAIL uses an external program specified by you to pack and",
    "unpack ArcMail files.  The ARCA and ARCE programs are recommended for this",
    "purpose.  ALL PARAMETERS AFTER THE -A PARAMETER ARE CONSIDERED TO BE PART",
    "OF THE ARCHIVE PROGRAM'S PARAMETERS. FOR THIS REASON, THE -A PARAMETER",
    "MUST BE THE LAST PARAMETER.         Hit a Key...",
};

const char* const kUsagePage2[] = {
    "KQMAIL also provides the following optional syntax to facilitate other",
    "functions:",
    "",
    "1) KQMAIL -OPTION -Cxxxxx -Oxxxxx",
    "Where OPTION is '-REQUEST' to build a file request packet, or",
    "                '-ATTACH' to send file(s) to another system",
    "",
    "2) KQMAIL -OPTION net_number node_number -Cxxxxx -Oxxxxx",
    "where OPTION is '-POLL'   to poll a system,",
    "                '-CRASH'  to free mail held for a system,",
    "                '-HOLD'   to set mail files as held for a system,",
    "                '-DIRECT' to change mail for a system to direct,",
    "",
    "For BOTH the above syntaxes, the following apply:",
    "      -Cxxxx is the fully qualified configuration file path and name,",
    "      -Oxxxx is the output path for storing archived mail packets,",
    "      net_number is the net number assigned to the system effected, and",
};

std::string setting(std::string_view text) { return std::string(text.substr(0, kSettingWidth)); }

// The usage screen: two pages with a key between them, exit code 1. The end
// of input at the key wait counts as the key.
[[noreturn]] void usage(Console& out) {
  for (const char* line : kUsagePage1) out.print("%s\n", line);
  out.flush();
  out.readKey();
  out.clear();
  for (const char* line : kUsagePage2) out.print("%s\n", line);
  exitProgram(1);
}

// A word that reads as a number: digits after any blanks and a sign.
bool isNumber(std::string_view word) {
  std::size_t i = word.find_first_not_of(" \t");
  if (i != std::string_view::npos && (word[i] == '+' || word[i] == '-')) ++i;
  return i < word.size() && word[i] >= '0' && word[i] <= '9';
}

// The address after the node keyword at index i: FidoNet's "net/node" in
// the next word (a zone before ':' passed over), or the net and the node in
// the next two words. Nothing when a number is missing.
std::optional<NodeAddress> addressAfter(const std::vector<std::string>& args, std::size_t i) {
  if (i + 1 >= args.size()) return std::nullopt;
  std::string_view word = args[i + 1];
  std::string_view net = word, node;
  if (const std::size_t slash = word.find('/'); slash != std::string_view::npos) {
    net = word.substr(0, slash);
    node = word.substr(slash + 1);
    if (const std::size_t colon = net.find(':'); colon != std::string_view::npos)
      net = net.substr(colon + 1);
  } else if (i + 2 < args.size()) {
    node = args[i + 2];
  }
  if (!isNumber(net) || !isNumber(node)) return std::nullopt;
  return NodeAddress{static_cast<uint16_t>(readNumber(net)), static_cast<uint16_t>(readNumber(node))};
}

}  // namespace

RunSettings scanOptions(const std::vector<std::string>& original) {
  RunSettings run;
  std::vector<std::string> args = original;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string& arg = args[i];
    arg = toUpper(arg);
    if (arg.empty() || arg[0] != '-') continue;
    const std::string opt = arg.substr(1);
    const char first = opt.empty() ? '\0' : opt[0];
    auto address = [&](NodeAddress& a) {
      if (auto given = addressAfter(args, i)) a = *given;
      else run.addressMissing = true;
    };
    if (opt == "CRASH") address(run.crash);
    else if (first == 'C') run.configPath = setting(opt.substr(1));
    if (opt == "ATTACH") {
      run.attach = true;
    } else if (first == 'A') {
      // The rest of the line belongs to the command, in the case it was typed.
      std::string command = opt.substr(1);
      for (std::size_t j = i + 1; j < args.size(); ++j) {
        if (!command.empty()) command += ' ';
        command += args[j];
      }
      run.compression = setting(command);
      return run;
    }
    if (first == 'I') run.inbound = setting(opt.substr(1));
    if (first == 'O') run.outbound = setting(opt.substr(1));
    if (first == 'U') run.runMode = kUnpackRun;
    if (first == 'P') run.runMode = kPackRun;
    if (opt == "DIRECT") address(run.direct);
    else if (first == 'D') run.deleteBundles = true;
    if (opt == "POLL") address(run.poll);
    if (opt == "HOLD") address(run.hold);
    if (opt == "REQUEST") run.request = true;
  }
  return run;
}

// The definitions file beside the program: the program's path upper-cased,
// its extension replaced by DEF (".DEF" appended when the name has none, as
// host programs have). The file system finds it whatever its case.
std::string definitionsPath(std::string_view programPath) {
  std::string path = toUpper(programPath);
  const auto cut = path.find_last_of(".\\/");
  if (cut != std::string::npos && path[cut] == '.') return path.substr(0, cut + 1) + "DEF";
  return path + ".DEF";
}

namespace {

bool shown(const std::string& command) { return !command.empty() && command != "NONE"; }

// A command of nothing but blanks and line ends (an empty definitions line
// keeps its line end) names no program: the shell would take the received
// bundle's own name as the command.
bool runnable(const std::string& command) {
  if (command == "NONE") return false;
  for (unsigned char c : command)
    if (c > ' ') return true;
  return false;
}

// The settings display; its companion line on standard error names the
// definitions file the settings came from.
void showSettings(MailContext& ctx, const std::string& definitionsNote) {
  RunSettings& run = ctx.run;
  Console& out = ctx.host.console;
  if (run.outbound.empty()) run.outbound = "NONE";
  if (run.inbound.empty()) run.inbound = "NONE";
  const bool pack = run.runMode == kPackRun;
  out.print("Option:                      %s MAIL", pack ? "PACK" : "UNPACK");
  out.print("\nDelete ArcMail Packets:      %s", run.deleteBundles ? "YES" : "NO");
  out.print("\nConfiguration File:          %s", run.configPath.c_str());
  out.print("\nInbound Path:                %s", run.inbound.c_str());
  out.print("\nOutbound Path:               %s", run.outbound.c_str());
  if (pack) {
    out.print("\nCompression Command:         %s", run.compression.c_str());
  } else {
    out.print("\nZIP Decompression Command:   %s", run.compression.c_str());
    if (shown(run.arcCommand)) out.print("\nARC Decompression Command:   %s", run.arcCommand.c_str());
    if (shown(run.zooCommand)) out.print("\nZOO Decompression Command:   %s", run.zooCommand.c_str());
    if (shown(run.lzhCommand)) out.print("\nLZH Decompression Command:   %s", run.lzhCommand.c_str());
    if (shown(run.otherCommand))
      out.print("\nOther Decompression Command: %s", run.otherCommand.c_str());
  }
  out.write("\n\n");
  out.error(definitionsNote);
}

void allocateOrAbort(MailContext& ctx) {
  if (!ctx.buffer.allocate()) {
    ctx.host.console.write("Unable to allocate required memory - Abort\n");
    exitProgram(2);
  }
}

enum class BundleKind { Arc, Zip, Zoo, Lzh, Other };

struct BundleKindName {
  const char* type;
  int definitionsLine;
};

BundleKindName nameOf(BundleKind kind) {
  switch (kind) {
    case BundleKind::Arc: return {"ARC", 6};
    case BundleKind::Zip: return {"ZIP", 5};
    case BundleKind::Zoo: return {"ZOO", 7};
    case BundleKind::Lzh: return {"LZH", 8};
    case BundleKind::Other: break;
  }
  return {"other", 9};
}

// A bundle that no command unpacks stays where it is; the sysop hears why.
void reportNotUnpacked(Console& out, const std::string& bundle, BundleKind kind, const std::string& command) {
  const BundleKindName n = nameOf(kind);
  if (command == "NONE")
    out.error(format("kqmail: %s stays: the %s decompression command is NONE", bundle.c_str(), n.type));
  else
    out.error(format("kqmail: %s stays: no %s decompression command (line %d of the definitions "
                     "file%s)",
                     bundle.c_str(), n.type, n.definitionsLine, kind == BundleKind::Zip ? ", or -A" : ""));
}

// The bundle's first bytes tell the archiver.
BundleKind bundleKind(Host& host, const std::string& path) {
  uint8_t b[10] = {};
  auto r = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!r) return BundleKind::Other;
  r.file->read(b, sizeof b);
  r.file->close();
  if (b[0] == 0x1A) return BundleKind::Arc;
  if (b[0] == 'P' && b[1] == 'K') return BundleKind::Zip;
  if (b[0] == 'Z' && b[1] == 'O') return BundleKind::Zoo;
  if (b[3] == 'l' && b[4] == 'h') return BundleKind::Lzh;
  return BundleKind::Other;
}

const std::string& decompressionCommand(const RunSettings& run, BundleKind kind) {
  switch (kind) {
    case BundleKind::Arc: return run.arcCommand;
    case BundleKind::Zip: return run.compression;
    case BundleKind::Zoo: return run.zooCommand;
    case BundleKind::Lzh: return run.lzhCommand;
    case BundleKind::Other: break;
  }
  return run.otherCommand;
}

// The inbound path as the prefix of the names found in it.
std::string directoryPrefix(std::string path) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path;
}

void unpackBundles(MailContext& ctx, const std::string& inboundPath) {
  Host& host = ctx.host;
  RunSettings& run = ctx.run;
  const std::string home = host.fs.currentDir();
  // The archivers unpack into the current directory: when the inbound
  // directory cannot be made current, none of them may run.
  const FileError changed = host.fs.changeDir(inboundPath);
  if (changed != FileError::None)
    host.console.error(format("kqmail: cannot change to the inbound directory %s (%s); no "
                              "mail bundle is unpacked",
                              inboundPath.c_str(), describe(changed)));
  run.inbound = directoryPrefix(run.inbound);
  // A placement that a killed run left half done is finished or taken back
  // before any bundle is unpacked again.
  if (changed == FileError::None) recoverPlacements(ctx, run.inbound);
  ctx.buffer.release();
  for (const char* pattern : kBundlePatterns) {
    host.console.print("Searching for %s%s\n", run.inbound.c_str(), pattern);
    if (changed != FileError::None) continue;
    for (const DirEntry& e : host.fs.find(run.inbound + pattern, kInboundSearch)) {
      if (!takeReceived(host.console, e, run.inbound + e.name)) continue;
      const std::string& bundle = e.path;
      const BundleKind kind = bundleKind(host, bundle);
      const std::string& command = decompressionCommand(run, kind);
      if (!runnable(command)) {
        reportNotUnpacked(host.console, bundle, kind, command);
        continue;
      }
      // The archiver unpacks into a staging directory of the run's own, from
      // where its packets come into the inbound directory all at once.
      std::unique_ptr<Placement> placement = Placement::begin(ctx, run.inbound, bundle);
      if (!placement) continue;
      const bool staged = placement->unpackInto() != run.inbound;
      if (staged && host.fs.changeDir(placement->unpackInto()) != FileError::None) {
        host.console.error(format("kqmail: cannot enter %s; %s is unpacked next time",
                                  placement->unpackInto().c_str(), bundle.c_str()));
        continue;
      }
      CommandLine line;
      line.op(command + " ").outside(bundle);
      const int status = runThroughCommandProcessor(host, line);
      if (staged) host.fs.changeDir(inboundPath);
      // With -D a bundle is taken whole, once: what an archiver that failed
      // left is not tossed, since the bundle stays and is unpacked again.
      if (staged && run.deleteBundles && status != 0) {
        host.console.error(format("kqmail: the archiver ended with status %d; nothing of %s is "
                                  "tossed, it stays and is unpacked again next time",
                                  status, bundle.c_str()));
        placement->abandon();
        continue;
      }
      placement->finish(run.deleteBundles && status == 0);
    }
  }
  allocateOrAbort(ctx);
  if (changed == FileError::None) host.fs.changeDir(home);
}

// The journal this run took over for the packet (empty when none).
std::string taken(const InterruptedTosses& interrupted, const std::optional<std::string>& packet) {
  if (!packet) return {};
  auto it = interrupted.taken.find(*packet);
  return it == interrupted.taken.end() ? std::string() : it->second.journal->path();
}

void tossPackets(MailContext& ctx, InterruptedTosses& interrupted) {
  Host& host = ctx.host;
  const std::string& inbound = ctx.run.inbound;
  ctx.messageTotal = 0;
  for (const char* pattern : {"*.PKT", "*.OUT"}) {
    const SearchResult found = host.fs.search(inbound + pattern, kInboundSearch);
    if (found.error != FileError::None) {
      // Not "no packets": the run did nothing, and says so.
      host.console.error(format("kqmail: cannot read the inbound directory %s: %s",
                                inbound.c_str(), describe(found.error)));
      exitProgram(2);
    }
    // Packets a placement not yet settled put in place are not this run's
    // to toss. Read after the search: a placement notes its files before
    // it renames them into the inbound directory.
    const std::set<std::string> placing = namesBeingPlaced(ctx, inbound);
    for (const DirEntry& e : found.entries) {
      const std::string shown = inbound + e.name;
      if (!takeReceived(host.console, e, shown)) continue;
      const std::string& path = e.path;
      if (placing.count(toUpper(e.name))) {
        host.console.error(format("kqmail: %s is being placed by another run (or was, by one that stopped); passed over",
                                  shown.c_str()));
        continue;
      }
      // Held from here until it is deleted, so that a second run never
      // tosses it too: that run passes it over.
      auto r = host.fs.open(path, {Access::Read, Share::DenyReadWrite, Disposition::OpenExisting});
      if (!r && r.error == FileError::AccessDenied) {
        host.console.error(format("kqmail: %s is being tossed by another run; passed over",
                                  shown.c_str()));
        continue;
      }
      // Gone since the search: another run tossed it.
      if (!r && r.error == FileError::NotFound && !host.fs.stat(path)) continue;
      if (!r) {
        // One received file must not stop all mail for good: it stays for
        // the sysop, the packets after it are tossed, and the run ends with
        // exit code 2.
        host.console.print("Unable to Open %s - Abort\n", shown.c_str());
        host.console.error(format("kqmail: %s: %s; left for the sysop", shown.c_str(), describe(r.error)));
        ctx.packetLeft = true;
        continue;
      }
      // One that another run tosses, or whose toss another run began and
      // has not finished (its journal, which this run did not take over,
      // names it), is not begun afresh.
      const std::optional<std::string> host_path = host.fs.hostPath(path);
      const std::string theirs =
          host_path && interrupted.elsewhere.count(*host_path)
              ? std::string("another run")
              : tossJournalOf(host, ctx.config.sectionPrefix, path, taken(interrupted, host_path));
      if (!theirs.empty()) {
        host.console.error(format("kqmail: %s belongs to the toss of %s; passed over until that "
                                  "toss is finished",
                                  shown.c_str(), theirs.c_str()));
        continue;
      }
      ctx.yield();
      std::array<uint8_t, kPacketHeaderSize> bytes{};
      r.file->read(bytes.data(), bytes.size());
      const PacketHeader h = PacketHeader::decode(bytes.data());
      Console& out = host.console;
      out.print("\nPacket:      %s\n", shown.c_str());
      out.print("From:        Net %d, Node %d\n", static_cast<int16_t>(h.origNet),
                static_cast<int16_t>(h.origNode));
      out.print("Destination: Net %d, Node %d\n", static_cast<int16_t>(h.destNet),
                static_cast<int16_t>(h.destNode));
      out.print("Assembled:   %02d/%02d/%02d  %02d:%02d:%02d", static_cast<int16_t>(h.day),
                static_cast<int16_t>(h.month), static_cast<int16_t>(h.year),
                static_cast<int16_t>(h.hour), static_cast<int16_t>(h.minute),
                static_cast<int16_t>(h.second));
      // A toss of this packet that was cut short goes on where it stopped.
      std::unique_ptr<TossJournal> own;
      TossJournal* journal = nullptr;
      FiledBySection filed;
      if (auto it = host_path ? interrupted.taken.find(*host_path) : interrupted.taken.end();
          it != interrupted.taken.end()) {
        journal = it->second.journal.get();
        filed = it->second.filed;
      } else {
        own = std::make_unique<TossJournal>(host, ctx.config.sectionPrefix, path);
        journal = own.get();
      }
      tossPacket(ctx, *r.file, *journal, h, filed);
      // Deleting the packet commits its toss (the sections it went to are on
      // disk already); once that is on disk too, the journal may go.
      const FileError removed = host.fs.remove(path);
      if (removed == FileError::None && syncDirOf(host.fs, path) == FileError::None) {
        journal->finish();
      } else if (removed != FileError::None) {
        // Its journal stays, so the next run files none of its messages
        // again and only deletes it; the sysop hears why it is still there.
        host.console.error(format("kqmail: %s is tossed but cannot be deleted (%s); the next run "
                                  "deletes it without tossing it again",
                                  shown.c_str(), describe(removed)));
        ctx.packetLeft = true;
      }
      r.file->close();
      r.file.reset();
      ctx.yield();
    }
  }
  host.console.print("\nTotal Messages Processed:  %ld\n", static_cast<long>(ctx.messageTotal));
}

[[noreturn]] void complete(MailContext& ctx) {
  ticRun(ctx, ctx.run.inbound);
  ctx.buffer.release();
  ctx.host.console.write("\nKQMAIL Completion.\n");
  exitProgram(ctx.packetLeft ? 2 : 0);
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  MailContext ctx(host);
  ctx.mt.setKind(kNoMultitasker);
  Console& out = host.console;
  out.clear();
  out.write("KQMAIL KQ-BBS Echo/Net Mail Processing Utility\n");
  out.write("Version Number:  3.2A        Version Date:  21 May, 1991\n");
  allocateOrAbort(ctx);
  ctx.run = scanOptions(args);
  RunSettings& run = ctx.run;

  const DefinitionsFile definitions =
      locateDefinitions(host, definitionsPath(args.empty() ? std::string("KQMAIL.EXE") : args[0]));
  readDefinitions(ctx, definitions.path);
  const std::string note = definitionsNote(host, "kqmail", definitions);
  // Settings missing because no definitions file was found: say so beside
  // the usage screen.
  auto usageScreen = [&]() {
    if (!definitions.found) out.error(note);
    usage(out);
  };
  if (!run.configPath.empty()) ctx.config = loadConfig(host, run.configPath);
  if (ctx.config.multitasker != 0) ctx.mt.detectKqmail();

  const bool pathsKnown = !run.outbound.empty() && !run.configPath.empty();
  if (run.addressMissing) usage(out);
  if (run.attach) {
    if (!pathsKnown) usageScreen();
    attachDialog(ctx, run.outbound);
  }
  if (run.request) {
    if (!pathsKnown) usageScreen();
    requestDialog(ctx, run.outbound);
  }
  using NodeCommand = void (*)(MailContext&, uint16_t, uint16_t, const std::string&);
  const std::pair<NodeAddress, NodeCommand> commands[] = {
      {run.poll, pollNode}, {run.crash, crashNode}, {run.direct, directNode}, {run.hold, holdNode}};
  for (const auto& [address, command] : commands) {
    if (!address.given()) continue;
    if (!pathsKnown) usageScreen();
    command(ctx, address.net, address.node, run.outbound);
    return 0;
  }
  if (run.runMode == kNoRun || run.configPath.empty() ||
      (run.runMode == kUnpackRun && run.inbound.empty()) ||
      (run.runMode == kPackRun && run.outbound.empty()))
    usageScreen();

  showSettings(ctx, note);
  for (auto& s : ctx.config.sections) s.name = toUpper(s.name);

  if (run.runMode == kPackRun) {
    packRun(ctx, run.outbound);
  } else {
    const std::string inboundPath = run.inbound;
    // Interrupted tosses are taken up before any bundle is unpacked: a
    // packet from a bundle may take the name of one whose toss finished but
    // whose journal was left behind, and must not look like its survivor.
    InterruptedTosses interrupted = recoverInterruptedTosses(ctx);
    unpackBundles(ctx, inboundPath);
    tossPackets(ctx, interrupted);
  }
  complete(ctx);
}

}  // namespace kq::mail
