#pragma once
// A board for LISTGEN in a temporary directory: drive C: holds the download
// trees, drive D: the database directory D:\DB (line 52, written without its
// backslash); every download path reads NONE until a test sets it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/tests/config_fixture.h"
#include "filedb/listgen.h"
#include "filedb/tests/records.h"
#include "platform/testing/test_host.h"

namespace kq::filedb::testing {

using Lines = std::vector<std::string>;

inline kq::testing::ConfigFixture listgenConfig() {
  kq::testing::ConfigFixture config(kListgenValueLines);
  for (int n = 1; n <= 6; ++n) config.downloadPath(n, "NONE");
  config.set(52, "D:\\DB");
  return config;
}

class ListgenTest : public ::testing::Test {
 protected:
  ListgenTest() {
    t.env.set("KQ_DRIVE_C", t.dir / "c");
    t.env.set("KQ_DRIVE_D", t.dir / "d");
    mkdir("c");
    mkdir("d/DB");
  }

  void mkdir(const std::string& path) { std::filesystem::create_directories(t.dir / path); }

  // Runs LISTGEN over the configuration, on `host` (the test host's own by
  // default); the output so far is dropped first.
  int run(Host* host = nullptr) {
    t.dir.write("KQ-BBS.CFG", config.text());
    t.console.out.clear();
    t.console.errors.clear();
    return kq::testing::runProgram(run_, host ? *host : t.host(), {"listgen", "KQ-BBS.CFG"});
  }

  static std::string databaseFile(int n) { return format("d/DB/FILES%d.BBS", n); }
  bool exists(int n) { return t.dir.exists(databaseFile(n)); }
  Database database(int n) {
    Database db = readDatabase(t.dir.read(databaseFile(n)));
    EXPECT_EQ(db.problem, "") << "FILES" << n << ".BBS";
    return db;
  }
  // The stdout lines, without the clear-screen markers.
  Lines out() const {
    Lines lines;
    std::string text = t.console.out;
    for (std::size_t at; (at = text.find(kq::testing::FakeConsole::kClearMarker)) != std::string::npos;)
      text.erase(at, std::string(kq::testing::FakeConsole::kClearMarker).size());
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }

  kq::testing::TestHost t;
  kq::testing::ConfigFixture config = listgenConfig();

 private:
  static constexpr ProgramMain run_ = &filedb::run;
};

}  // namespace kq::filedb::testing
