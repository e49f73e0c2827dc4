// kqfilcvt killed with SIGKILL (and the archivers it runs with it) at many
// points of a run over 20 uploads: at every kill each file of every upload
// is still in the directory, in the old archive or the new one, and after a
// run that completes each is there exactly once, in its new archive, with
// its record following it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "archconv/tests/fixture.h"
#include "archconv/tests/real_board.h"
#include "tools/tests/crafted_bundles.h"

namespace kq::archconv::testing {
namespace {

using Clock = std::chrono::steady_clock;

class KilledConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    KQ_REQUIRE_COMMAND("arc");
    KQ_REQUIRE_COMMAND("zip");
    KQ_REQUIRE_COMMAND("unzip");
    KQ_REQUIRE_COMMAND("lhasa");
    b.defs(std::string(kToZip));
    std::mt19937 random(20261224);
    runIn(b.dir.path(), "mkdir src pristine");
    for (int i = 0; i < 20; ++i) {
      char base[16];
      std::snprintf(base, sizeof base, "UP%02d", i);
      std::vector<tools::testing::Member> members;
      for (const char* part : {"A", "B"}) {
        // Sizes that make the archivers work a little, each content once.
        std::string text = std::string(base) + " file " + part + "\r\n";
        const std::size_t size = 1000 + random() % 6000;
        while (text.size() < size) text += std::to_string(random()) + " ";
        expected.push_back(text);
        members.push_back({std::string(base) + part + ".TXT", text});
      }
      if (i % 5 == 0) {  // an LZH inside the ARC
        const std::string inner = "inner of " + std::string(base) + "\r\n" + std::to_string(random());
        expected.push_back(inner);
        members.push_back({std::string(base) + "IN.LZH", tools::testing::lzhBundle({{"INNER.TXT", inner}})});
      }
      names.push_back(base);
      records += uploadRecord(std::string(base) + (i % 2 ? ".LZH" : ".ARC"), 1, "Caller " + std::to_string(i));
      if (i % 2) {
        writeFile(b.up(std::string(base) + ".LZH"), tools::testing::lzhBundle(members));
        continue;
      }
      runIn(b.dir / "src", "rm -f ./*");
      std::string list;
      for (const auto& m : members) {
        writeFile(b.dir / ("src/" + m.name), m.data);
        list += " " + m.name;
      }
      // Stored: Debian's arc squeezes text like this, and cannot read a
      // squeezed member back whole.
      ASSERT_EQ(runIn(b.dir / "src", "arc as ../UP/" + std::string(base) + ".ARC" + list + " >/dev/null").status, 0);
    }
    writeFile(b.dir / "BBS/UPLOADS.DSC", records);
    ASSERT_EQ(runIn(b.dir.path(), "cp -a UP/. pristine/").status, 0);
  }

  void restore() {
    ASSERT_EQ(runIn(b.dir.path(), "rm -rf UP && mkdir UP && cp -a pristine/. UP/").status, 0);
    writeFile(b.dir / "BBS/UPLOADS.DSC", records);
  }

  // How often each expected content is found in the archives of the
  // upload directory; `others` gets every other file found in them.
  std::map<std::string, int> found(std::vector<std::string>& others) {
    std::map<std::string, int> seen;
    for (const std::string& e : expected) seen[e] = 0;
    Ran ls = runIn(b.up(), "ls -A");
    std::size_t start = 0;
    while (start < ls.output.size()) {
      const std::size_t nl = ls.output.find('\n', start);
      const std::string name = ls.output.substr(start, nl - start);
      start = nl + 1;
      if (name.size() != 8 || name.rfind("UP", 0) != 0) continue;  // UPnn.EXT
      // Most archives are as they were at the last look.
      const std::string archive = readFile(b.up(name));
      auto known = unpackedBefore.find(archive);
      if (known == unpackedBefore.end()) known = unpackedBefore.emplace(archive, leaves(b.up(name))).first;
      for (const auto& [inside, bytes] : known->second) {
        auto it = seen.find(bytes);
        if (it != seen.end()) ++it->second;
        else others.push_back(name + ": " + inside);
      }
    }
    return seen;
  }

  RealBoard b;
  std::map<std::string, std::map<std::string, std::string>> unpackedBefore;  // archive bytes -> leaves
  std::vector<std::string> expected, names;
  std::string records;
};

TEST_F(KilledConversion, EveryFileOfEveryUploadIsThereExactlyOnceAfterTheNextRun) {
  restore();
  const auto t0 = Clock::now();
  RealBoard::Result whole = b.run("UPDATE");
  auto full = Clock::now() - t0;
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;

  // After a run that completes: each file exactly once, in its new
  // archive, and each record naming its archive with its size.
  auto checkCompleted = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::vector<std::string> others;
    for (const auto& [content, n] : found(others)) EXPECT_EQ(n, 1) << content.substr(0, 20);
    EXPECT_TRUE(others.empty()) << others.front();
    std::string listing;
    for (const std::string& n : names) listing += n + ".ZIP\n";
    EXPECT_EQ(runIn(b.up(), "ls -A").output, listing) << "the new archives and nothing else";
    const std::string dsc = readFile(b.dir / "BBS/UPLOADS.DSC");
    ASSERT_EQ(dsc.size(), records.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string record = dsc.substr(i * 1195, 1195), before = records.substr(i * 1195, 1195);
      EXPECT_EQ(record.substr(0, 9), names[i] + ".ZIP" + std::string(1, '\0'));
      uint32_t size = 0;
      for (int j = 0; j < 4; ++j) size |= static_cast<uint32_t>(static_cast<unsigned char>(record[68 + j])) << (8 * j);
      EXPECT_EQ(size, readFile(b.up(names[i] + ".ZIP")).size()) << names[i];
      EXPECT_EQ(record.substr(14, 54), before.substr(14, 54)) << "the uploader stays";
      EXPECT_EQ(record.substr(72), before.substr(72)) << "the description stays";
    }
  };
  checkCompleted("a whole run");

  std::mt19937 random(7);
  const int kKills = 15;
  int kills = 0, completed = 0;
  restore();
  for (int attempt = 0; kills < kKills && attempt < 3 * kKills && !HasFailure(); ++attempt) {
    // Aimed into what is left of the run: each run goes on where the one
    // before it stopped.
    const int left = std::stoi(runIn(b.up(), "ls | grep -c -E '\\.(ARC|LZH)$'").output);
    const double at = std::uniform_real_distribution<double>(0.0, 1.0)(random) * (left + 1) / 20.0;
    const pid_t pid = b.start("UPDATE");
    std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(full * at));
    ::kill(-pid, SIGKILL);
    const int status = RealBoard::wait(pid);
    if (status != 128 + SIGKILL) {
      // The run ended before the kill: the machine is faster than it was.
      ASSERT_EQ(status, 0) << b.output(status).err;
      checkCompleted("a run that ended before its kill");
      full = full * 7 / 10;
      ++completed;
      restore();
      continue;
    }
    ++kills;
    std::vector<std::string> others;
    for (const auto& [content, n] : found(others))
      EXPECT_GE(n, 1) << "lost after a kill at " << at << " of a run: " << content.substr(0, 20);
  }
  EXPECT_EQ(kills, kKills);
  RealBoard::Result r = b.run("UPDATE");
  ASSERT_EQ(r.status, 0) << r.err;
  checkCompleted("the run after the kills");
}

}  // namespace
}  // namespace kq::archconv::testing
