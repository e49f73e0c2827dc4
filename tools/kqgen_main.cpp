// kqgen: writes the files of a generated board.
//   kqgen sample-cfg FILE                  the sample board's KQ-BBS.CFG
//   kqgen sample-pkt FILE                  the sample board's inbound packet
//   kqgen sample-upload FILE               the text inside its upload UTILS.ARC
//   kqgen sample-dsc FILE ARCHIVE          its UPLOADS.DSC, for that archive
//   kqgen sample-users FILE                the sample board's old user file
//   kqgen load-cfg FILE PREFIX AREAS       a board of NETMAIL and AREA01..
//   kqgen load-pkt FILE MESSAGES AREAS [SEED [RUN]]
//                                          MESSAGES messages over AREAS areas,
//                                          in runs of about RUN messages per area
//   kqgen load-users FILE RECORDS          an old user file, every tenth record unused
// A development tool: it writes host paths through the standard library.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "mailproc/packet_build.h"
#include "tools/board_config.h"
#include "tools/mail_load.h"
#include "tools/sample_board.h"
#include "tools/user_file.h"

namespace {

int usage() {
  std::fputs(
      "usage: kqgen sample-cfg FILE | sample-pkt FILE | sample-upload FILE |\n"
      "             sample-dsc FILE ARCHIVE | sample-users FILE |\n"
      "             load-cfg FILE PREFIX AREAS | load-pkt FILE MESSAGES AREAS [SEED [RUN]] |\n"
      "             load-users FILE RECORDS\n",
      stderr);
  return 1;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f.flush());
}

// Streams the load so that a packet of any size needs little memory.
bool writeLoad(const std::string& path, const kq::tools::LoadSpec& spec) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  kq::tools::LoadGenerator gen(spec);
  std::string chunk;
  kq::mail::appendPacketHeader(chunk, gen.header());
  for (long i = 0; i < spec.messages; ++i) {
    kq::mail::appendPackedMessage(chunk, gen.next());
    if (chunk.size() > (1u << 20)) {
      f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  kq::mail::appendClosingWord(chunk);
  f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 3) return usage();
  const std::string cmd = argv[1], file = argv[2];
  bool ok = false;
  if (cmd == "sample-cfg" && argc == 3) {
    ok = writeFile(file, kq::tools::boardConfigText(kq::tools::sampleBoard()));
  } else if (cmd == "sample-pkt" && argc == 3) {
    ok = writeFile(file, kq::tools::samplePacket());
  } else if (cmd == "sample-upload" && argc == 3) {
    ok = writeFile(file, kq::tools::sampleUploadText());
  } else if (cmd == "sample-dsc" && argc == 4) {
    std::ifstream archive(argv[3], std::ios::binary | std::ios::ate);
    if (!archive) {
      std::fprintf(stderr, "kqgen: cannot read %s\n", argv[3]);
      return 2;
    }
    ok = writeFile(file, kq::tools::sampleUploadRecords(static_cast<uint32_t>(archive.tellg())));
  } else if (cmd == "sample-users" && argc == 3) {
    ok = writeFile(file, kq::tools::sampleOldUsers());
  } else if (cmd == "load-users" && argc == 4) {
    ok = writeFile(file, kq::tools::loadOldUsers(std::atol(argv[3])));
  } else if (cmd == "load-cfg" && argc == 5) {
    ok = writeFile(file, kq::tools::boardConfigText(
                             kq::tools::loadBoard(argv[3], std::atoi(argv[4]))));
  } else if (cmd == "load-pkt" && argc >= 5 && argc <= 7) {
    kq::tools::LoadSpec spec;
    spec.messages = std::atol(argv[3]);
    spec.areas = std::atoi(argv[4]);
    if (argc >= 6) spec.seed = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    if (argc >= 7) spec.runLength = std::atoi(argv[6]);
    ok = writeLoad(file, spec);
  } else {
    return usage();
  }
  if (!ok) std::fprintf(stderr, "kqgen: cannot write %s\n", file.c_str());
  return ok ? 0 : 2;
} catch (const std::exception& e) {
  std::fprintf(stderr, "kqgen: %s\n", e.what());
  return 2;
}
