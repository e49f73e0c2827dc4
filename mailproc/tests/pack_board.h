#pragma once
// Whole boards on disk for tests that run the real kqmail program: a
// KQ-BBS.CFG with the lines the mail processor reads, section files, and
// the messages of a section read back.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mailproc/tests/pack_fixture.h"
#include "tools/tests/tool_run.h"

namespace kq::mail::packtest {

using kq::tools::testing::readFile;
using kq::tools::testing::runIn;
using kq::tools::testing::shellQuote;
using kq::tools::testing::writeFile;

struct BoardSectionSpec {
  std::string name;
  char kind = 'E';
  uint16_t feedNet = 0, feedNode = 0;
  std::string sendCode = "NN";
};

// The 976 value lines of a configuration file for these sections.
inline std::string configText(uint16_t ownNet, uint16_t ownNode, const std::string& prefix,
                              const std::vector<BoardSectionSpec>& sections) {
  std::vector<std::string> lines(977, "0");
  lines[38] = "9600";
  lines[242] = std::to_string(ownNode);
  lines[243] = std::to_string(ownNet);
  lines[247] = "1";
  lines[248] = std::to_string(ownNet);
  lines[497] = prefix;
  lines[499] = "NONE";
  for (int k = 1; k <= 80; ++k) {
    BoardSectionSpec s;
    s.name = "UNUSED" + std::to_string(k);
    s.kind = 'X';
    if (k <= static_cast<int>(sections.size())) s = sections[k - 1];
    int name = k <= 10 ? 40 + k : k <= 20 ? 57 + k : k <= 40 ? 112 + k : 896 + k;
    int kind = k <= 40 ? 200 + k : 696 + k;
    int net = k <= 40 ? 248 + k : 736 + k;
    int node = k <= 40 ? 288 + k : 776 + k;
    int code = k <= 40 ? 328 + k : 816 + k;
    lines[name] = s.name;
    lines[kind] = std::string(1, s.kind);
    lines[net] = std::to_string(s.feedNet);
    lines[node] = std::to_string(s.feedNode);
    lines[code] = s.sendCode;
  }
  std::string text;
  for (int i = 1; i <= 976; ++i) text += lines[i] + "\r\n";
  return text;
}

struct SectionMessage {
  MessageHeader header;
  std::string body;
};

// The messages of a section file, walked by their lengths.
inline std::vector<SectionMessage> readSection(const std::string& hostPath) {
  std::string bytes = readFile(hostPath);
  std::vector<SectionMessage> out;
  std::size_t at = 8;
  while (at + 256 <= bytes.size()) {
    SectionMessage m;
    std::copy_n(bytes.data() + at, 256, m.header.bytes.begin());
    m.body = bytes.substr(at + 256, m.header.bodyLength());
    out.push_back(m);
    at += 256 + m.header.bodyLength();
  }
  return out;
}

inline std::string kqmailPath() { return std::string(KQ_BINARY_DIR) + "/mailproc/kqmail"; }

// A board in a scratch directory mapped as drive C: (or another letter).
class DiskBoard {
 public:
  explicit DiskBoard(char drive = 'C') : drive_(drive) {
    runIn(dir_.path(), "mkdir -p MSGS OUT IN");
  }
  const std::string& root() const { return dir_.path(); }
  std::string dos(const std::string& rest) const { return std::string(1, drive_) + ":\\" + rest; }
  std::string env() const {
    return std::string("KQ_DRIVE_") + drive_ + "=" + shellQuote(dir_.path()) + " ";
  }
  void configure(uint16_t net, uint16_t node, const std::vector<BoardSectionSpec>& sections) {
    writeFile(dir_ / "KQ-BBS.CFG", configText(net, node, dos("MSGS\\"), sections));
  }
  void section(int n, const std::vector<StoredMessage>& messages) {
    char name[16];
    std::snprintf(name, sizeof name, "MSGS/SEC%02d", n);
    writeFile(dir_ / name, sectionBytes(messages));
  }
  std::string sectionFile(int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "MSGS/SEC%02d", n);
    return dir_ / name;
  }
  // kqmail with these arguments; its output and exit status.
  kq::tools::testing::Ran kqmail(const std::vector<std::string>& args) const {
    std::string line = env() + shellQuote(kqmailPath());
    for (const std::string& a : args) line += " " + shellQuote(a);
    return runIn(dir_.path(), line + " </dev/null");
  }

 private:
  char drive_;
  kq::tools::testing::Scratch dir_;
};

}  // namespace kq::mail::packtest
