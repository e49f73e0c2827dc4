// The one-rewrite repack against the copy followed by the purge, each of
// which writes the section anew: over many random sections (damaged ones,
// numbers out of order, messages too new to purge, bodies of every size,
// every deletion mode and limit) both print the same screen and the same
// diagnostics, end with the same exit code and leave the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>

#include "repacker/tests/board.h"

namespace kq::repack::testing {
namespace {

struct Outcome {
  int exit = 0;
  std::string out;
  std::vector<std::string> errors;
  std::map<std::string, std::string> files;  // of the section directory
  bool operator==(const Outcome&) const = default;
};

struct Case {
  std::string section;
  int configured = 0;
  std::vector<std::string> options;
  std::string keys;
  std::string text;  // what the case is, for the failure message
};

int repackOnce(Host& h, const std::vector<std::string>& args) {
  return kq::repack::run(h, args, Rewrites::Once);
}
int repackTwice(Host& h, const std::vector<std::string>& args) {
  return kq::repack::run(h, args, Rewrites::CopyThenPurge);
}

// Syncs only hand the data to the host: the files are the same, and a few
// thousand runs take seconds instead of minutes.
class NoSyncFs : public kq::testing::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  OpenResult open(std::string_view p, OpenMode m) override {
    OpenResult r = inner_.open(p, m);
    if (r) r.file = std::make_unique<File>(std::move(r.file));
    return r;
  }
  FileError syncDir(std::string_view) override { return FileError::None; }

 private:
  class File : public kq::testing::ForwardingFile {
   public:
    using ForwardingFile::ForwardingFile;
    bool sync() override { return flush(); }
  };
};

class OneRewrite : public Board {
 protected:
  Outcome run(const Case& c, Rewrites rewrites) {
    std::filesystem::remove_all(t.dir / "MSGS");
    std::filesystem::create_directories(t.dir / "MSGS");
    putSection(1, c.section);
    configure({{1, c.configured}});
    t.console.out.clear();
    t.console.errors.clear();
    t.console.type(c.keys);
    std::vector<std::string> args{"kqrepack", "C:\\KQ-BBS.CFG"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Outcome o;
    Host h = t.hostWith(fs_);
    o.exit = kq::testing::runProgram(rewrites == Rewrites::Once ? repackOnce : repackTwice, h, args);
    // Keys left over when a run asked less: not carried into the next run.
    while (t.console.readKey() != key::kEndOfInput) {
    }
    o.out = t.console.out;
    o.errors = t.console.errors;
    for (const auto& e : std::filesystem::directory_iterator(t.dir / "MSGS")) {
      o.files[e.path().filename().string()] = t.dir.read("MSGS/" + e.path().filename().string());
    }
    return o;
  }

 private:
  NoSyncFs fs_{t.host().fs};
};

// A random section: numbers mostly ascending with gaps, now and then out of
// order or repeated; deleted, flagged and recent messages; short bodies and
// now and then one of several pieces; a header that may lie; a tail of
// garbage or a file cut short.
Case randomCase(std::mt19937& rng) {
  auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
  auto upTo = [&](int n) { return std::uniform_int_distribution<>(0, n)(rng); };
  Case c;
  const int n = upTo(30);
  std::vector<Msg> messages = numbered(n);
  int32_t number = 0;
  const bool recentTail = chance(0.3);
  for (int i = 0; i < n; ++i) {
    Msg& m = messages[static_cast<std::size_t>(i)];
    number += 1 + (chance(0.2) ? upTo(3) : 0);
    m.number = number;
    m.deleted = chance(0.2);
    m.flagged = chance(0.15);
    // Recent ones on either side of the purge's 24 hours.
    if (chance(0.05) || (recentTail && i > n * 2 / 3)) {
      m.entry = entryText(kNow - kDay + (upTo(360) - 180) * 60);
    }
    if (chance(0.05)) m.body = std::string(static_cast<std::size_t>(20000 + upTo(30000)), 'p');
    else m.body.resize(static_cast<std::size_t>(upTo(120)), 'b');
  }
  if (n > 2 && chance(0.25)) {
    std::swap(messages[static_cast<std::size_t>(upTo(n - 1))].number,
              messages[static_cast<std::size_t>(upTo(n - 1))].number);
  }
  if (n > 2 && chance(0.1)) messages[static_cast<std::size_t>(n - 1)].number = messages[0].number;
  int32_t highest = 0;
  for (const Msg& m : messages) highest = std::max(highest, m.number);
  if (chance(0.1)) highest = std::max(0, highest - upTo(4));
  // Above every number: the copy runs on past the message numbered
  // highest among those it keeps.
  if (chance(0.2)) highest += 1 + upTo(4);
  c.section = sectionBytes(messages, highest, chance(0.9) ? n : upTo(40));
  if (chance(0.1)) c.section += std::string(static_cast<std::size_t>(1 + upTo(300)), 'g');
  if (n > 0 && chance(0.1)) c.section.resize(c.section.size() - static_cast<std::size_t>(upTo(200)));

  c.configured = chance(0.5) ? upTo(n + 2) : 0;
  const int mode = upTo(2);
  c.options.push_back(mode == 0 ? "-D" : mode == 1 ? "-A" : "-I");
  if (mode == 2) {
    for (int k = upTo(12); k > 0; --k) c.keys += "ynx"[upTo(2)];
  }
  if (chance(0.6)) c.options.push_back("-P" + std::to_string(1 + upTo(n + 2)));
  c.text = std::to_string(n) + " messages, highest " + std::to_string(highest) + ", level " +
           std::to_string(c.configured) + ", options";
  for (const std::string& o : c.options) c.text += " " + o;
  return c;
}

TEST_F(OneRewrite, LeavesWhatTheCopyAndThePurgeLeaveOverRandomSections) {
  std::mt19937 rng(20261225);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int cases = 0, purged = 0, keptAside = 0;
  // A hundred sections at the least, more while time allows.
  for (; cases < 100 || (cases < 1500 && std::chrono::steady_clock::now() < deadline); ++cases) {
    const Case c = randomCase(rng);
    SCOPED_TRACE("case " + std::to_string(cases) + ": " + c.text);
    const Outcome once = run(c, Rewrites::Once);
    const Outcome twice = run(c, Rewrites::CopyThenPurge);
    EXPECT_EQ(once.exit, twice.exit);
    EXPECT_EQ(once.out, twice.out);
    EXPECT_EQ(once.errors, twice.errors);
    EXPECT_EQ(once.files, twice.files);
    if (HasFailure()) break;
    purged += once.out.find("Purging") != std::string::npos;
    keptAside += once.exit == kKeptAsideExit;
  }
  RecordProperty("cases", cases);
  std::cout << cases << " sections, " << purged << " purged, " << keptAside
            << " with damage kept aside\n";
  // The random sections reach the cases that matter.
  EXPECT_GE(purged, cases / 5);
  EXPECT_GE(keptAside, cases / 20);
}

// The cases the comparison turns on, each on its own.
TEST_F(OneRewrite, LeavesWhatTheCopyAndThePurgeLeaveInTheCasesThatMatter) {
  auto old = numbered(12);
  for (Msg& m : old) m.deleted = m.number % 4 == 0;
  auto recent = old;
  for (int i = 6; i < 12; ++i) recent[static_cast<std::size_t>(i)].entry = entryText(kNow - kHour);
  // The highest kept number comes before the last kept message: a copy of
  // the copy stops after it and keeps the rest aside.
  auto unordered = old;
  std::swap(unordered[2].number, unordered[10].number);
  auto allDeleted = numbered(6);
  for (Msg& m : allDeleted) m.deleted = true;
  const std::string clean = sectionBytes(old);
  const Case cases[] = {
      {clean, 0, {"-D", "-P4"}, "", "purged to four"},
      {clean, 20, {"-D", "-P9"}, "", "the purge leaves everything the copy kept"},
      {clean, 3, {"-A"}, "", "purged by the configured level"},
      {sectionBytes(recent), 0, {"-D", "-P2"}, "", "stopped by messages too new to purge"},
      {sectionBytes(unordered), 0, {"-D", "-P8"}, "", "numbers out of order"},
      {sectionBytes(allDeleted), 0, {"-D", "-P2"}, "", "nothing kept"},
      {clean + std::string(100, 'g'), 0, {"-D", "-P4"}, "", "garbage after the highest"},
      {clean.substr(0, clean.size() - 10), 0, {"-D", "-P4"}, "", "the last body cut short"},
      {sectionBytes(old, 7, 12), 0, {"-D", "-P2"}, "", "messages above the highest"},
      {clean, 0, {"-I", "-P4"}, "", "asked nothing: no flagged message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome once = run(c, Rewrites::Once);
    EXPECT_EQ(once, run(c, Rewrites::CopyThenPurge));
    EXPECT_TRUE(once.files.count("SEC01"));
  }
}

}  // namespace
}  // namespace kq::repack::testing
