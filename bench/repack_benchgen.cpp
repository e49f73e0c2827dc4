// Writes the repacker benchmark's board: a configuration file and one large
// section file SEC01 of old messages, every tenth deleted, with bodies of
// varying length that together give the requested size, and section 1's
// configured purge level (0, no limit, when not given). Streams the file,
// so it needs no memory to speak of.
//
//   kqrepack_benchgen DIR MESSAGES MEGABYTES [LEVEL]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/section.h"

namespace {

bool writeConfig(const std::string& dir, long level) {
  std::FILE* f = std::fopen((dir + "/KQ-BBS.CFG").c_str(), "wb");
  if (!f) return false;
  for (int line = 1; line <= 936; ++line) {
    if (line == 497) {
      std::fprintf(f, "C:\\MSGS\\\r\n");
    } else {
      std::fprintf(f, "%ld\r\n", line == 447 ? level : 0L);  // 447: section 1's level
    }
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s DIR MESSAGES MEGABYTES [LEVEL]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long messages = std::atol(argv[2]);
  const long long bytes = std::atoll(argv[3]) * 1024LL * 1024LL;
  const long level = argc == 5 ? std::atol(argv[4]) : 0;
  if (messages <= 0 || !writeConfig(dir, level)) return 1;

  std::FILE* f = std::fopen((dir + "/MSGS/SEC01").c_str(), "wb");
  if (!f) return 1;
  static char buffer[1 << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);

  const long long average = (bytes - 8) / messages - static_cast<long long>(kq::kMessageHeaderSize);
  const long long lowest = average > 600 ? average - 500 : average / 2;
  std::string body;
  for (int i = 0; i < 4000; ++i) body += i % 64 == 63 ? '\r' : static_cast<char>('a' + i % 26);

  kq::DateTime old{1991, 2, 1, 12, 0, 0, 5, 59};  // Fri Mar 01 1991
  auto entry = kq::entryTimeField(old);
  uint8_t header[8];
  auto put32 = [](uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(header, static_cast<uint32_t>(messages));
  put32(header + 4, static_cast<uint32_t>(messages));
  std::fwrite(header, 1, 8, f);
  long long offset = 8;
  for (long n = 1; n <= messages; ++n) {
    // Lengths spread evenly from lowest to 2 * average - lowest.
    long long length = lowest + (n * 7919) % (2 * (average - lowest) + 1);
    if (length > 60000) length = 60000;
    kq::MessageHeader h;
    h.setNumber(static_cast<int32_t>(n));
    h.setEntryTime(entry);
    h.setSubject("Benchmark message " + std::to_string(n));
    h.setFrom("Load Generator");
    h.setTo("All");
    h.setDeleted(n % 10 == 0);
    h.setBodyLength(static_cast<uint16_t>(length));
    h.setAttributes(kq::kAttrExported);
    offset += static_cast<long long>(kq::kMessageHeaderSize) + length;
    h.setNextOffset(static_cast<int32_t>(offset));
    std::fwrite(h.bytes.data(), 1, h.bytes.size(), f);
    for (long long left = length; left > 0;) {
      std::size_t piece = static_cast<std::size_t>(std::min<long long>(left, 4000));
      std::fwrite(body.data(), 1, piece, f);
      left -= static_cast<long long>(piece);
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
