// listgen killed at many points of its run: every FILESn.BBS is always
// either the old database or the complete new one, and the next run after a
// kill builds them all.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>
#include <map>
#include <thread>

#include "filedb/tests/fixture.h"
#include "platform/testing/processes.h"

namespace kq::filedb::testing {
namespace {

using kq::testing::readFile;
using kq::testing::startProgram;
using kq::testing::waitProgram;

// Measures a whole run, then kills the program at 32 points spread over that time and compares the
// six files with their old and new contents.
TEST(KilledListgen, EveryDatabaseIsTheOldOrTheCompleteNewOne) {
  kq::testing::TempDir dir;
  char name[64];
  for (int d = 0; d < 60; ++d) {
    for (int f = 0; f < 100; ++f) {
      // 60 directories of 100 empty files make 6000 file records per database, enough work for
      // kills to land in the middle.
      std::snprintf(name, sizeof name, "FILES/D%03d/F%05d.ZIP", d, f);
      dir.write(name, "");
    }
  }
  kq::testing::ConfigFixture config = listgenConfig();
  config.set(52, "C:\\DB\\");
  for (int n : {1, 3, 4, 6}) config.downloadPath(n, "C:\\FILES\\");  // 2 and 5 stay NONE
  dir.write("KQ-BBS.CFG", config.text());

  auto file = [&](int n) { return dir / format("DB/FILES%d.BBS", n); };
  auto old = [](int n) { return "the old database " + std::to_string(n); };
  // Brings back the state before a run: six known old files and no left-over FILESn.TMP from the
  // last kill.
  auto restore = [&] {
    for (int n = 1; n <= 6; ++n) {
      dir.write(format("DB/FILES%d.BBS", n), old(n));
      std::remove((dir / format("DB/FILES%d.TMP", n)).c_str());
    }
  };
  const std::string program = std::string(KQ_BINARY_DIR) + "/filedb/listgen";
  auto start = [&] {
    return startProgram(program, {"C:\\KQ-BBS.CFG"}, {"KQ_DRIVE_C=" + dir.path()}, dir / "out.txt",
                        dir / "err.txt");
  };
  std::map<int, std::string> fresh;  // the complete new databases
  // 0 old, 1 new, -1 anything else.
  auto states = [&](const std::string& when) {
    std::string seen;
    for (int n = 1; n <= 6; ++n) {
      const std::string bytes = readFile(file(n));
      // A number without an entry in fresh, here 2 and 5, counts as right only while its old file
      // stands.
      const bool used = fresh.count(n) > 0;
      if (bytes == old(n)) {
        seen += '0';
      } else if (used && bytes == fresh[n]) {
        seen += '1';
      } else {
        ADD_FAILURE() << when << ": FILES" << n << ".BBS is neither old nor complete (" << bytes.size()
                      << " bytes)";
        seen += 'x';
      }
    }
    return seen;
  };

  auto wholeRun = [&] {
    restore();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waitProgram(start()), 0) << readFile(dir / "err.txt");
    return std::chrono::steady_clock::now() - t0;
  };
  auto full = wholeRun();
  for (int n : {1, 3, 4, 6}) {
    fresh[n] = readFile(file(n));
    ASSERT_EQ(readDatabase(fresh[n]).files(), 6000u);
  }
  ASSERT_EQ(states("after a whole run"), "101101");

  const int kKills = 32;
  std::map<std::string, int> seen;
  for (int i = 0; i < kKills; ++i) {
    // Measures again at 8, 16 and 24, so the delays follow changes in the machine's speed.
    if (i > 0 && i % 8 == 0) full = wholeRun();
    restore();
    pid_t pid = start();
    // The delays run from 0.5/32 * 1.1, about 2% of a run, to 31.5/32 * 1.1, about 108%, so the
    // last kills may find the program finished.
    std::this_thread::sleep_for(full * (i + 0.5) / kKills * 1.1);
    ::kill(pid, SIGKILL);
    // Waits for the process to be gone before its files are read.
    waitProgram(pid);
    ++seen[states("killed after " + std::to_string(i) + "/" + std::to_string(kKills) + " of a run")];
    // After kills 7, 15, 23 and 31 the program runs again without restore(), on whatever the kill
    // left.
    if (i % 8 == 7) {
      // A left-over FILESn.TMP does not keep the next run from its work.
      ASSERT_EQ(waitProgram(start()), 0) << readFile(dir / "err.txt");
      EXPECT_EQ(states("a run after the kill"), "101101");
    }
  }
  std::cout << "whole run " << std::chrono::duration<double, std::milli>(full).count()
            << " ms; FILES1..6 (0 old, 1 new) after kills:";
  for (auto& [s, times] : seen) std::cout << " " << s << "x" << times;
  std::cout << "\n";
  // Three different patterns, such as 000000, 100000 and 101101, show that some kill fell between
  // two databases.
  EXPECT_GE(seen.size(), 3u) << "the kills did not land at different points of the run";
}

}  // namespace
}  // namespace kq::filedb::testing
