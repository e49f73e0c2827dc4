// A second writer for the repacker's tests: appends numbered messages to
// section files through SectionAppender, the way the tosser files received
// mail, so that kqrepack can be run against a competing process.
//
//   kqrepack_test_appender PREFIX COUNT PAUSE_MS SECTIONS [HOLD_MS READY_FILE]
//
// SECTIONS is a comma-separated list of section numbers used in turn. With
// HOLD_MS the first section is opened first, one message appended, READY_FILE
// created and the section held for HOLD_MS before the loop starts. Every
// message has the subject "A-<n>" (n from 1 to COUNT) and the current entry
// time, so a purge never takes it.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/multitasker.h"
#include "common/section.h"
#include "platform/host.h"

namespace {

bool appendOne(kq::Host& host, kq::Multitasker& mt, const std::string& name, int n,
               std::unique_ptr<kq::SectionAppender>* keep = nullptr) {
  kq::FileError error = kq::FileError::None;
  auto appender = kq::SectionAppender::open(host, mt, name, &error);
  if (!appender) {
    host.console.error("appender: cannot open " + name);
    return false;
  }
  kq::MessageHeader header;
  header.setEntryTime(kq::entryTimeField(host.clock.localNow()));
  header.setSubject("A-" + std::to_string(n));
  header.setFrom("Appender");
  header.setTo("All");
  header.setAttributes(kq::kAttrExported);
  std::string body = "Appended message " + std::to_string(n) + "\r";
  if (!appender->begin(header) || !appender->body(body) || !appender->end()) return false;
  if (keep) {
    *keep = std::move(appender);
    return true;
  }
  return appender->close();
}

int run(kq::Host& host, const std::vector<std::string>& args) {
  if (args.size() < 5) {
    host.console.error("usage: appender PREFIX COUNT PAUSE_MS SECTIONS [HOLD_MS READY_FILE]");
    return 2;
  }
  const std::string prefix = args[1];
  const int count = std::stoi(args[2]);
  const int pauseMs = std::stoi(args[3]);
  std::vector<int> sections;
  for (std::size_t at = 0; at < args[4].size();) {
    std::size_t comma = args[4].find(',', at);
    if (comma == std::string::npos) comma = args[4].size();
    sections.push_back(std::stoi(args[4].substr(at, comma - at)));
    at = comma + 1;
  }
  kq::Multitasker mt(host.machine);
  int n = 1;
  if (args.size() >= 7) {
    std::unique_ptr<kq::SectionAppender> held;
    if (!appendOne(host, mt, kq::sectionFileName(prefix, sections[0]), n++, &held)) return 1;
    std::FILE* ready = std::fopen(args[6].c_str(), "w");
    if (ready) std::fclose(ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[5])));
    if (!held->close()) return 1;
  }
  for (; n <= count; ++n) {
    int section = sections[static_cast<std::size_t>(n) % sections.size()];
    if (!appendOne(host, mt, kq::sectionFileName(prefix, section), n)) return 1;
    host.console.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kq::runMain(run, argc, argv); }
