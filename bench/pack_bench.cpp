// The pack benchmark: a board of 20 echo sections holding 100,000 new
// messages (realistic 1 to 2 KB bodies) and a net mail section of 1,000
// new messages. The section files are copied with cp, then the pack run
// exports the echo sections (one working packet and bundle for the feed
// node) and, in a second run, the net mail (a bundle per message). The
// compression command is a stub that leaves a small bundle, so that the
// figures are the pack run's own; with --zip the real zip makes the echo
// bundle as well. Reports messages per second and the ratio of the echo run
// to the copy (goal: within 3).
//   pack_bench [ECHO_MESSAGES [NETMAIL_MESSAGES [--zip]]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/section.h"
#include "mailproc/jobs.h"
#include "platform/host.h"
#include "tools/mail_load.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAreas = 20;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

class NullConsole : public kq::Console {
 public:
  void write(std::string_view) override {}
  void error(std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
  void clear() override {}
  int readKey() override { return kq::key::kEndOfInput; }
};

std::string quote(const std::string& s) { return "'" + s + "'"; }
int sh(const std::string& command) { return std::system(command.c_str()); }

// A stored message from a generated packed one: the body without its AREA
// line, lines ended by CR.
void appendStored(std::string& out, const kq::mail::PackedMessage& p, int32_t number,
                  uint16_t destNet, uint16_t destNode) {
  std::string body = p.text;
  if (body.rfind("AREA:", 0) == 0) body.erase(0, body.find('\r') + 1);
  if (body.size() > 60000) body.resize(60000);
  kq::MessageHeader h;
  h.setNumber(number);
  auto time = kq::entryTimeField(kq::DateTime{1991, 4, 21, 14, 3, 7, 2, 140});
  h.setEntryTime(time);
  h.setSubject(p.subject);
  h.setFrom(p.from);
  h.setTo(p.to);
  h.setDestNet(destNet);
  h.setDestNode(destNode);
  h.setBodyLength(static_cast<uint16_t>(body.size()));
  h.setNextOffset(static_cast<int32_t>(out.size() + 256 + body.size()));
  out.append(reinterpret_cast<const char*>(h.bytes.data()), h.bytes.size());
  out += body;
}

void writeSection(const std::string& path, const std::string& bytes, int32_t count) {
  std::string file = bytes;
  for (int i = 0; i < 4; ++i) file[i] = static_cast<char>(count >> (8 * i));
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<char>(count >> (8 * i));
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(),
                                                                 static_cast<std::streamsize>(file.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const long echo = argc > 1 ? std::atol(argv[1]) : 100000;
  const long net = argc > 2 ? std::atol(argv[2]) : 1000;
  const bool realZip = argc > 3 && std::string(argv[3]) == "--zip";
  char tmpl[] = "/tmp/kqpackbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  sh("mkdir -p " + quote(dir + "/MSGS") + " " + quote(dir + "/OUT"));
  {
    std::ofstream stub(dir + "/stubzip");
    stub << "#!/bin/sh\nprintf B > \"$1\"\n";
  }
  sh("chmod +x " + quote(dir + "/stubzip"));
  setenv("KQ_DRIVE_C", dir.c_str(), 1);
  setenv("PATH", (dir + ":" + std::getenv("PATH")).c_str(), 1);

  // The board: AREA01..AREA20 fed by 100/1, NETMAIL as section 21.
  kq::tools::LoadSpec spec;
  spec.messages = echo;
  spec.areas = kAreas;
  spec.netmailEvery = 0;
  kq::tools::LoadGenerator gen(spec);
  std::vector<std::string> sections(kAreas, std::string(8, '\0'));
  std::vector<int32_t> counts(kAreas, 0);
  for (long i = 0; i < echo; ++i) {
    int a = static_cast<int>(i % kAreas);
    appendStored(sections[a], gen.next(), ++counts[a], 0, 0);
  }
  long bytes = 0;
  for (int a = 0; a < kAreas; ++a) {
    char name[32];
    std::snprintf(name, sizeof name, "/MSGS/SEC%02d", a + 1);
    writeSection(dir + name, sections[a], counts[a]);
    bytes += static_cast<long>(sections[a].size());
  }
  std::string netSection(8, '\0');
  for (long i = 0; i < net; ++i) appendStored(netSection, gen.next(), static_cast<int32_t>(i + 1), 100,
                                static_cast<uint16_t>(1 + i % 200));
  writeSection(dir + "/MSGS/SEC21", netSection, static_cast<int32_t>(net));
  sections.clear();

  // The copy, with the page cache as warm as for the pack run.
  // And the copy put on disk (the pack run puts its packet and the sent
  // marks on disk before it goes on), each time with nothing else left to
  // write back.
  double cpTime = 1e9, cpSyncTime = 1e9;
  for (int i = 0; i < 3; ++i) {
    sh("rm -rf " + quote(dir + "/COPY") + " && sync");
    auto t0 = Clock::now();
    sh("mkdir " + quote(dir + "/COPY") + " && cp " + quote(dir) + "/MSGS/SEC0* " + quote(dir) +
       "/MSGS/SEC1* " + quote(dir) + "/MSGS/SEC20 " + quote(dir + "/COPY/"));
    cpTime = std::min(cpTime, seconds(t0));
    sh("sync " + quote(dir) + "/COPY/*");
    cpSyncTime = std::min(cpSyncTime, seconds(t0));
  }
  sh("sync");
  sh("rm -rf " + quote(dir + "/COPY"));

  kq::PosixHost posix;
  NullConsole console;
  kq::Host& real = posix.host();
  kq::Host host{real.env, real.fs, real.clock, console, real.process, real.machine, real.paths};
  kq::mail::MailContext ctx(host);
  ctx.config.ownNet = 100;
  ctx.config.ownNode = 5;
  ctx.config.destNet = 100;
  ctx.config.destNode = 1;
  ctx.config.sectionPrefix = "C:\\MSGS\\";
  for (int a = 0; a < kAreas; ++a) {
    auto& s = ctx.config.sections[a];
    s.name = kq::tools::loadAreaTag(a + 1) + " Benchmark area";
    s.kind = 'E';
    s.feedNet = 100;
    s.feedNode = 1;
    s.sendCode = "NN";
  }
  ctx.config.sections[kAreas].name = "NETMAIL";
  ctx.config.sections[kAreas].kind = 'X';  // not in the echo run
  ctx.run.compression = realZip ? "zip -j -q" : "STUBZIP";
  ctx.buffer.allocate();

  auto t0 = Clock::now();
  kq::mail::packRun(ctx, "C:\\OUT");
  const double echoTime = seconds(t0);

  ctx.config.sections[kAreas].kind = 'N';
  ctx.run.compression = "STUBZIP";
  t0 = Clock::now();
  kq::mail::packRun(ctx, "C:\\OUT");
  const double netTime = seconds(t0);

  std::printf("pack run of %ld echo messages over %d sections (%ld bytes) and %ld net mail messages\n",
              echo, kAreas, bytes, net);
  std::printf("  cp of the echo sections: %.3f s, cp and fsync %.3f s\n", cpTime, cpSyncTime);
  std::printf("  echo run:                %.3f s, %.0f messages/s, %.1f MB/s (%s)\n", echoTime,
              echo / echoTime, bytes / echoTime / 1e6, realZip ? "real zip" : "stub archiver");
  std::printf("  echo run / cp:           %.2f (goal: within 3), echo run / cp and fsync %.2f\n",
              echoTime / cpTime, echoTime / cpSyncTime);
  std::printf("  net mail run:            %.3f s, %.0f messages/s (one bundle and archiver run each)\n",
              netTime, net / netTime);
  sh("rm -rf " + quote(dir));
  return 0;
}
