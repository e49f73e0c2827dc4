// The tosser over any packet: it ends (exit code 0), every message it found
// is stored exactly once, and every section file walks cleanly afterwards
// (header counts, numbering, next-message offsets), as secdump checks them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/section.h"
#include "fuzz/fuzz_host.h"
#include "mailproc/tosser.h"
#include "tools/secdump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kq::testing::TestHost& t = kq::fuzz::host();
  kq::Host& host = t.host();
  const kq::Settings board = kq::fuzz::board();
  kq::fuzz::writeFile("TOSS.PKT", data, size);

  int32_t total = -1;
  std::string journal;
  const int code = kq::mail::tossPacketFile(host, board, "TOSS.PKT", &total, &journal);
  if (code != 0) kq::fuzz::broken("a toss with NETMAIL present ends with 0, got " + std::to_string(code));

  long stored = 0;
  std::vector<std::string> args = {"secdump", "-h"};
  for (int k : {1, 2, 3, 5}) {
    const std::string name = kq::sectionFileName("", k);
    auto f = host.fs.open(name, kq::OpenMode{});
    if (!f) continue;
    stored += kq::readSectionHeader(*f.file).value_or(kq::SectionHeader{}).count;
    f.file->close();
    args.push_back(name);
  }
  if (stored != total)
    kq::fuzz::broken("every message found is stored once: found " + std::to_string(total) +
                     ", stored " + std::to_string(stored));
  if (args.size() > 2) {
    t.console.out.clear();
    const int walked = kq::testing::runProgram(kq::tools::secdumpRun, host, args);
    if (walked != 0) kq::fuzz::broken("a section does not walk cleanly:\n" + t.console.out);
  }
  t.console.out.clear();
  t.console.errors.clear();
  for (size_t i = 2; i < args.size(); ++i) host.fs.remove(args[i]);
  if (!journal.empty()) host.fs.remove(journal);
  return 0;
}
