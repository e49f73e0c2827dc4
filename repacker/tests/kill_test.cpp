// kqrepack killed at many points of its run: every section file is always
// whole, either the old one, the repacked one or the purged one, and a new
// run after the kill finishes the job.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "platform/testing/test_host.h"
#include "repacker/tests/fixture.h"
#include "platform/testing/processes.h"

namespace kq::repack::testing {
namespace {

using kq::testing::readFile;
using kq::testing::startProgram;
using kq::testing::waitProgram;

struct SectionStates {
  std::string original;
  std::vector<Msg> messages;
  std::vector<int32_t> repacked, purged;
};

std::string name(int n, bool temp = false) { return sectionFile(n, temp); }

// 0 old, 1 repacked, 2 purged, -1 anything else (a broken section).
int stateOf(const std::string& bytes, const SectionStates& s, std::string& why) {
  if (bytes == s.original) return 0;
  Walked w = walk(bytes);
  if (!w.problem.empty()) {
    why = w.problem;
    return -1;
  }
  for (const Msg& m : w.messages) {
    const Msg& in = s.messages[static_cast<std::size_t>(m.number - 1)];
    if (m.body != in.body || m.boardField != in.boardField) {
      why = "body of message " + std::to_string(m.number) + " differs";
      return -1;
    }
  }
  if (w.numbers() == s.repacked) return 1;
  if (w.numbers() == s.purged) return 2;
  why = "holds " + std::to_string(w.messages.size()) + " messages of no known state";
  return -1;
}

TEST(KilledRepacker, SectionsAreAlwaysWhole) {
  kq::testing::TempDir dir;
  const int kPurge = 1000;
  std::map<int, SectionStates> sections;
  for (auto [n, count] : {std::pair{1, 4000}, {2, 3000}, {3, 2500}}) {
    SectionStates s;
    s.messages = numbered(count);
    for (Msg& m : s.messages) {
      m.body = std::string(static_cast<std::size_t>(700 + (m.number * 37) % 900), 'a' + m.number % 26);
      m.deleted = m.number % 10 == 3;
      if (!m.deleted) s.repacked.push_back(m.number);
    }
    s.purged.assign(s.repacked.end() - kPurge, s.repacked.end());
    s.original = sectionBytes(s.messages);
    sections[n] = std::move(s);
  }
  dir.write("KQ-BBS.CFG", configText("C:\\MSGS\\"));
  auto restore = [&] {
    for (auto& [n, s] : sections) {
      dir.write(name(n), s.original);
      std::remove((dir / name(n, true)).c_str());
    }
  };
  const std::string program = kq::testing::builtProgram("repacker/kqrepack");
  const std::vector<std::string> args{"C:\\KQ-BBS.CFG", "-D", "-P1000"};
  auto start = [&] {
    return startProgram(program, args, {"KQ_DRIVE_C=" + dir.path()}, dir / "out.txt", dir / "err.txt");
  };
  auto checkAll = [&](const std::string& when) {
    std::vector<int> states;
    for (auto& [n, s] : sections) {
      std::string why;
      int st = stateOf(dir.read(name(n)), s, why);
      EXPECT_GE(st, 0) << when << ": section " << n << " is broken: " << why;
      states.push_back(st);
    }
    return states;
  };

  // One whole run, timed, to know where to aim; timed again every few kills,
  // as a busy machine can change its pace while the test runs.
  auto wholeRun = [&] {
    restore();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waitProgram(start()), 0) << readFile(dir / "err.txt");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(checkAll("after a whole run"), (std::vector<int>{2, 2, 2}));
    return took;
  };
  auto full = wholeRun();
  ASSERT_FALSE(HasFailure());

  const int kKills = 48;
  std::map<std::vector<int>, int> seen;
  for (int i = 0; i < kKills; ++i) {
    if (i > 0 && i % 4 == 0) full = wholeRun();
    restore();
    auto delay = full * (i + 0.5) / kKills * 1.1;
    pid_t pid = start();
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    waitProgram(pid);
    std::vector<int> states = checkAll("killed after " + std::to_string(i) + "/" +
                                       std::to_string(kKills) + " of a run");
    ++seen[states];
    if (i % 8 == 7) {
      // A leftover copy does not stop the next run from finishing the job.
      ASSERT_EQ(waitProgram(start()), 0) << readFile(dir / "err.txt");
      EXPECT_EQ(checkAll("a run after the kill"), (std::vector<int>{2, 2, 2}));
    }
  }
  std::cout << "whole run " << std::chrono::duration<double, std::milli>(full).count()
            << " ms; states (old 0, repacked 1, purged 2) seen after kills:";
  for (auto& [states, times] : seen) {
    std::cout << " " << states[0] << states[1] << states[2] << "x" << times;
  }
  std::cout << "\n";
  EXPECT_GE(seen.size(), 3u) << "the kills did not land at different points of the run";
}

}  // namespace
}  // namespace kq::repack::testing
