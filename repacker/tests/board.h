#pragma once
// A board in a temporary directory for running kqrepack in-process: drive C:
// is the directory, the configuration file is C:\KQ-BBS.CFG and the section
// path prefix C:\MSGS\.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"
#include "repacker/kqrepack.h"
#include "repacker/tests/fixture.h"

namespace kq::repack::testing {

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    t.env.set("KQ_DRIVE_C", t.dir.path());
    configure({});
  }

  // Configured purge levels by section, and any other line.
  void configure(const std::map<int, int>& levels, std::map<int, std::string> lines = {}) {
    for (auto [section, level] : levels) lines[levelLine(section)] = std::to_string(level);
    t.dir.write("KQ-BBS.CFG", configText("C:\\MSGS\\", lines));
  }
  static std::string file(int n, bool temp = false) { return sectionFile(n, temp); }
  void putSection(int n, const std::string& bytes) { t.dir.write(file(n), bytes); }
  std::string section(int n) { return t.dir.read(file(n)); }

  int repack(std::vector<std::string> options) {
    std::vector<std::string> args{"kqrepack", "C:\\KQ-BBS.CFG"};
    args.insert(args.end(), options.begin(), options.end());
    return kq::testing::runProgram(kq::repack::run, t.host(), args);
  }

  bool printed(const std::string& text) const {
    return t.console.out.find(text) != std::string::npos;
  }

  kq::testing::TestHost t;
};

}  // namespace kq::repack::testing
