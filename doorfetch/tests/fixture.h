#pragma once
// A board for KQBFETCH in a temporary directory: drive C: holds the download
// trees; the configuration file carries a ';' after every value, so value n
// is line n, and the four searched values read NONE until a test sets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/tests/config_fixture.h"
#include "doorfetch/kqbfetch.h"
#include "platform/testing/test_host.h"

namespace kq::doorfetch::testing {

using Lines = std::vector<std::string>;

// The configuration values KQBFETCH searches as Drive 1 to Drive 4.
inline int driveValue(int drive) {
  static constexpr int kValues[] = {4, 5, 60, 61};
  return kValues[drive - 1];
}

inline kq::testing::ConfigFixture fetchConfig() {
  kq::testing::ConfigFixture config(62);
  for (int d = 1; d <= 4; ++d) config.set(driveValue(d), "NONE");
  return config;
}

class FetchTest : public ::testing::Test {
 public:
  FetchTest() {
    t.env.set("KQ_DRIVE_C", t.dir / "c");
    std::filesystem::create_directories(t.dir / "c");
  }

  void file(const std::string& path, const std::string& bytes = "x") { t.dir.write("c/" + path, bytes); }
  FetchTest& drive(int d, const std::string& value) {
    config.set(driveValue(d), value);
    return *this;
  }

  // Runs KQBFETCH KQ-BBS.CFG COM2: <words> with `typed` as the caller's keys
  // (what an earlier run left unread is dropped first).
  int run(const std::vector<std::string>& words, const std::string& typed) {
    t.dir.write("KQ-BBS.CFG", config.text());
    while (t.console.readKey() != key::kEndOfInput) {
    }
    t.console.type(typed);
    std::vector<std::string> args{"kqbfetch", "KQ-BBS.CFG", "COM2:"};
    args.insert(args.end(), words.begin(), words.end());
    return kq::testing::runProgram(&doorfetch::run, t.host(), args);
  }

  // The command as KQBFETCH built it; empty when it was not run.
  std::string command() const {
    return t.process.shellCalls.empty() ? "" : t.process.shellCalls.back().text;
  }
  // Outside pieces of the command (the found paths and answers), in order.
  Lines outsidePieces() const {
    Lines pieces;
    if (t.process.shellCalls.empty()) return pieces;
    for (const CommandLine::Piece& p : t.process.shellCalls.back().line.pieces())
      if (p.outside) pieces.push_back(p.text);
    return pieces;
  }

  // Every line of standard output must end with CR LF; the lines without it.
  Lines out() const {
    Lines lines;
    const std::string& text = t.console.out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      EXPECT_TRUE(nl > start && text[nl - 1] == '\r') << "a line without CR: " << text.substr(start, nl - start);
      lines.push_back(text.substr(start, nl > start && text[nl - 1] == '\r' ? nl - start - 1 : nl - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));  // a prompt
    return lines;
  }

  kq::testing::TestHost t;
  kq::testing::ConfigFixture config = fetchConfig();
};

}  // namespace kq::doorfetch::testing
