// The toss benchmark: generates a packet of M realistic messages over K
// areas (1 to 2 KB bodies with kludge lines), copies it with cp, then tosses
// it into empty sections with the real file system, and reports messages per
// second, the ratio of the toss time to the copy time followed by an fsync
// of the copy (goal: within 1.5 with runs per area, within 4 in the worst
// case) and the peak memory of the process. Two packets: echo mail in runs of
// consecutive messages per area as a hub's scanner writes them (1 to 49,
// about 25 on average), and the worst case, every message for another area
// than the one before.
//   toss_bench [MESSAGES [AREAS [DIRECTORY]]]     (100000 20 and a temporary directory)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mailproc/packet_build.h"
#include "mailproc/tosser.h"
#include "platform/host.h"
#include "tools/mail_load.h"
#include "tools/sample_board.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Peak resident memory of this process in KB (VmHWM).
long peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The console of the run: the tosser's running count line is printed for
// every message; here it is counted, not shown.
class NullConsole : public kq::Console {
 public:
  void write(std::string_view text) override { bytes += text.size(); }
  void error(std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  void clear() override {}
  int readKey() override { return kq::key::kEndOfInput; }
  std::size_t bytes = 0;
};

long writePacket(const std::string& path, const kq::tools::LoadSpec& spec) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  kq::tools::LoadGenerator gen(spec);
  std::string chunk;
  kq::mail::appendPacketHeader(chunk, gen.header());
  long total = 0;
  for (long i = 0; i < spec.messages; ++i) {
    kq::mail::appendPackedMessage(chunk, gen.next());
    if (chunk.size() > (1u << 20)) {
      f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      total += static_cast<long>(chunk.size());
      chunk.clear();
    }
  }
  kq::mail::appendClosingWord(chunk);
  f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return total + static_cast<long>(chunk.size());
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

int sh(const std::string& command) { return std::system(command.c_str()); }

// One packet: generate, copy, toss; false when not every message was filed.
bool measure(kq::Host& host, const std::string& dir, kq::tools::LoadSpec spec, const char* what,
             double goal) {
  const std::string packet = dir + "/LOAD.PKT", copy = dir + "/COPY.PKT";
  sh("rm -rf " + quote(dir + "/MSGS") + " && mkdir -p " + quote(dir + "/MSGS"));
  const long bytes = writePacket(packet, spec);

  // The same bytes copied once, the page cache warm as for the toss. Both
  // start with nothing left to write back (sync), so that neither pays for
  // the writeback of what was written before it.
  sh("sync");
  auto t0 = Clock::now();
  if (sh("cp " + quote(packet) + " " + quote(copy)) != 0) return false;
  const double cpTime = seconds(t0);
  // And put on disk, as the toss puts its sections before the packet goes.
  sh("sync " + quote(copy));
  const double cpSyncTime = seconds(t0);
  std::remove(copy.c_str());

  kq::Settings board;
  const kq::tools::BoardSpec b = kq::tools::loadBoard(dir + "/MSGS/", spec.areas);
  board.sectionPrefix = b.sectionPrefix;
  for (std::size_t i = 0; i < b.sections.size(); ++i) board.sections[i].name = b.sections[i].name;

  int32_t total = 0;
  sh("sync");
  t0 = Clock::now();
  std::string journal;
  const int code = kq::mail::tossPacketFile(host, board, packet, &total, &journal);
  const double tossTime = seconds(t0);
  std::remove(packet.c_str());
  if (!journal.empty()) host.fs.remove(journal);

  std::printf("%s\n", what);
  std::printf("  packet:      %ld messages over %d areas, %ld bytes\n", spec.messages, spec.areas,
              bytes);
  std::printf("  cp:          %.3f s, cp and fsync %.3f s\n", cpTime, cpSyncTime);
  std::printf("  toss:        %.3f s, exit code %d, %ld messages filed\n", tossTime, code,
              static_cast<long>(total));
  std::printf("  rate:        %.0f messages/s, %.1f MB/s\n", total / tossTime, bytes / tossTime / 1e6);
  std::printf("  toss / cp:   %.2f, toss / cp and fsync %.2f (goal: within %.1f)\n", tossTime / cpTime,
              tossTime / cpSyncTime, goal);
  std::printf("  peak memory: %ld KB\n", peakKb());
  return code == 0 && total == spec.messages;
}

}  // namespace

int main(int argc, char** argv) {
  kq::tools::LoadSpec spec;
  spec.messages = argc > 1 ? std::atol(argv[1]) : 100000;
  spec.areas = argc > 2 ? std::atoi(argv[2]) : 20;
  std::string dir;
  if (argc > 3) {
    dir = argv[3];
  } else {
    char tmpl[] = "/tmp/kqbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    dir = tmpl;
  }

  kq::PosixHost posix;
  NullConsole console;
  kq::Host& real = posix.host();
  kq::Host host{real.env, real.fs, real.clock, console, real.process, real.machine, real.paths};

  bool ok = true;
  spec.runLength = 25;
  ok &= measure(host, dir, spec, "echo mail in runs per area (about 25 messages a run)", 1.5);
  spec.runLength = 1;
  ok &= measure(host, dir, spec, "every message for another area (worst case)", 4);
  if (argc <= 3) sh("rm -rf " + quote(dir));
  return ok ? 0 : 1;
}
