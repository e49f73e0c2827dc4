// How a section file is replaced: both files held, the copy on stable
// storage and renamed over the section while the section is still held;
// any failure on the way leaves the section as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "repacker/tests/board.h"

namespace kq::repack::testing {
namespace {

using ::testing::HasSubstr;

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A file system that passes everything on, records what the repacker does
// and fails chosen operations.
class SpyFs : public kq::testing::ForwardingFileSystem {
 public:
  explicit SpyFs(FileSystem& inner) : ForwardingFileSystem(inner) {}

  struct Read {
    std::string name;
    std::size_t size;
    int64_t at;
  };
  std::vector<Read> reads;
  std::vector<std::string> events;
  std::function<FileError(std::string_view name, int opens)> failOpen;  // None: pass on
  std::string failWritesOf;  // name suffix
  std::size_t writesAllowed = 0;
  bool failSync = false;
  bool failReplace = false;

  OpenResult open(std::string_view path, OpenMode mode) override {
    int n = ++opens_[std::string(path)];
    if (failOpen) {
      if (FileError e = failOpen(path, n); e != FileError::None) return {nullptr, e};
    }
    OpenResult r = inner_.open(path, mode);
    if (r) {
      events.push_back("open " + std::string(path));
      r.file = std::make_unique<SpyFile>(*this, std::move(r.file), std::string(path));
    }
    return r;
  }
  FileError remove(std::string_view p) override {
    events.push_back("remove " + std::string(p));
    return inner_.remove(p);
  }
  FileError rename(std::string_view a, std::string_view b) override {
    events.push_back("rename " + std::string(a) + " " + std::string(b));
    return inner_.rename(a, b);
  }
  FileError replace(std::string_view a, std::string_view b) override {
    events.push_back("replace " + std::string(a) + " " + std::string(b));
    return failReplace ? FileError(FileError::Other) : inner_.replace(a, b);
  }

 private:
  class SpyFile : public kq::testing::ForwardingFile {
   public:
    SpyFile(SpyFs& fs, std::unique_ptr<File> inner, std::string name)
        : ForwardingFile(std::move(inner)), fs_(fs), name_(std::move(name)) {}
    ~SpyFile() override { close(); }
    int64_t read(void* b, std::size_t n) override {
      fs_.reads.push_back({name_, n, inner_->tell()});
      return inner_->read(b, n);
    }
    bool write(const void* d, std::size_t n) override {
      if (!fs_.failWritesOf.empty() && endsWith(name_, fs_.failWritesOf)) {
        if (n > fs_.writesAllowed) return false;
        fs_.writesAllowed -= n;
      }
      return inner_->write(d, n);
    }
    bool sync() override {
      fs_.events.push_back("sync " + name_);
      return !fs_.failSync && inner_->sync();
    }
    bool close() override {
      if (closed_) return true;
      closed_ = true;
      fs_.events.push_back("close " + name_);
      return inner_->close();
    }

   private:
    SpyFs& fs_;
    std::string name_;
    bool closed_ = false;
  };

  std::map<std::string, int> opens_;
};

class Swap : public Board {
 protected:
  int repackSpied(std::vector<std::string> options) {
    Host& h = t.host();
    Host spied{h.env, spy, h.clock, h.console, h.process, h.machine, h.paths};
    std::vector<std::string> args{"kqrepack", "C:\\KQ-BBS.CFG"};
    args.insert(args.end(), options.begin(), options.end());
    return kq::testing::runProgram(kq::repack::run, spied, args);
  }
  SpyFs spy{t.host().fs};
  const std::string sec = "C:\\MSGS\\SEC01", tmp = "C:\\MSGS\\SEC01.TMP";
};

TEST_F(Swap, CopyIsSyncedAndRenamedOverTheHeldSection) {
  // Repacked and purged in one copy (what it keeps is known from the
  // headers), and in two when the copy waits for answers, each rewrite the
  // same: the section and the copy open, the copy on disk and renamed over
  // the section, and only then both closed.
  std::vector<std::string> swap{"open " + sec,  "open " + tmp,  "sync " + tmp,
                                "replace " + tmp + " " + sec, "close " + tmp, "close " + sec};
  struct Case {
    std::string option, keys;
    int rewrites;
  };
  for (const Case& c : {Case{"-D", "", 1}, Case{"-I", "nn", 2}}) {
    SCOPED_TRACE(c.option);
    spy.events.clear();
    auto m = numbered(5);
    m[3].flagged = true;
    putSection(1, sectionBytes(m));
    configure({{1, 3}});
    t.console.type(c.keys);
    ASSERT_EQ(repackSpied({c.option}), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < c.rewrites; ++i) expected.insert(expected.end(), swap.begin(), swap.end());
    std::vector<std::string> sectionEvents;
    for (const std::string& e : spy.events) {
      if (e.find("MSGS") != std::string::npos) sectionEvents.push_back(e);
    }
    EXPECT_EQ(sectionEvents, expected);
    EXPECT_EQ(walk(section(1)).numbers(), (std::vector<int32_t>{3, 4, 5}));
  }
}

TEST_F(Swap, BodiesMoveInPiecesAndNothingIsReadPastTheEnd) {
  auto m = numbered(4);
  m[1].body = std::string(45000, 'k');
  m[2].body = std::string(45000, 'd');
  m[2].deleted = true;
  std::string bytes = sectionBytes(m);
  putSection(1, bytes);
  configure({{1, 3}});
  ASSERT_EQ(repackSpied({"-D"}), 0);

  std::vector<std::size_t> sizes;
  for (const auto& r : spy.reads) {
    if (r.name != sec) continue;
    sizes.push_back(r.size);
    EXPECT_LE(r.at + static_cast<int64_t>(r.size), static_cast<int64_t>(bytes.size()))
        << "a read of " << r.size << " bytes at " << r.at;
  }
  const std::size_t len1 = m[0].body.size(), len4 = m[3].body.size();
  const std::size_t lastHeader = bytes.size() - 256 - len4;
  // Section header; the message headers, through a window of the file (to
  // the last header, then that header and its body); message 1; message 2
  // kept in three pieces; message 3 dropped unread; message 4.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 65536, 256 + len4, 256, len1, 256, 20000,
                                             20000, 5000, 256, 256, len4}));
  EXPECT_GT(lastHeader, 65536u);
  Walked w = walk(section(1));
  EXPECT_EQ(w.numbers(), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(w.messages[1].body, m[1].body);
  EXPECT_EQ(w.messages[2].body, m[3].body);
}

TEST_F(Swap, FailuresLeaveTheSectionAsItWas) {
  struct Case {
    std::string name;
    std::function<void(SpyFs&)> arrange;
    std::string printed;  // the end of standard output
    bool stderrLine;
  };
  const std::string tmpName = tmp;
  const Case cases[] = {
      {"a write to the copy fails",
       [](SpyFs& s) {
         s.failWritesOf = ".TMP";
         s.writesAllowed = 300;  // message 3's header and body, not message 4's
       },
       "Processing Message 4\r", true},
      {"the copy cannot be put on disk", [](SpyFs& s) { s.failSync = true; }, "\r\n", true},
      {"the rename fails", [](SpyFs& s) { s.failReplace = true; }, "\r\n", true},
      {"the copy cannot be created",
       [](SpyFs& s) {
         s.failOpen = [](std::string_view name, int) {
           return endsWith(name, ".TMP") ? FileError::NoPermission : FileError::None;
         };
       },
       "Repacking Section 1: Purge Level = 3\nKQREPACK: Error Opening " + tmpName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spy.failWritesOf.clear();
    spy.failSync = spy.failReplace = false;
    spy.failOpen = nullptr;
    t.console.out.clear();
    t.console.errors.clear();
    c.arrange(spy);
    std::string bytes = sectionBytes(numbered(5));
    putSection(1, bytes);
    configure({{1, 3}});
    EXPECT_EQ(repackSpied({"-D"}), 1);
    EXPECT_EQ(section(1), bytes);
    EXPECT_FALSE(t.dir.exists(file(1, true)));
    EXPECT_TRUE(endsWith(t.console.out, c.printed)) << t.console.out;
    EXPECT_EQ(t.console.errors.size(), c.stderrLine ? 1u : 0u);
    for (const std::string& e : spy.events) EXPECT_NE(e, "remove " + sec);
  }
}

TEST_F(Swap, ReopenForThePurgeFails) {
  // A flagged message to be asked about: the copy and the purge rewrite
  // the section one after the other.
  spy.failOpen = [this](std::string_view name, int opens) {
    return name == sec && opens == 2 ? FileError::NoPermission : FileError::None;
  };
  auto m = numbered(5);
  m[3].flagged = true;
  putSection(1, sectionBytes(m));
  configure({{1, 3}});
  t.console.type("n");
  EXPECT_EQ(repackSpied({"-I"}), 1);
  EXPECT_TRUE(endsWith(t.console.out, "[CONFIG]\nKQREPACK: Error opening  " + sec));
  // The first swap stands: the section is whole, repacked but not purged.
  EXPECT_EQ(walk(section(1)).numbers(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(Swap, WaitsForTheSectionHeldByAnotherProgram) {
  putSection(1, sectionBytes(numbered(5)));
  configure({{1, 3}});
  OpenMode exclusive{Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting};
  OpenResult held = t.host().fs.open(sec, exclusive);
  ASSERT_TRUE(held);
  t.clock.onSleep = [&] { held.file.reset(); };
  ASSERT_EQ(repack({"-D"}), 0);
  EXPECT_THAT(t.console.out,
              HasSubstr("Version Date:   6 May, 1990\nWaiting 10 Seconds for Access to " + sec +
                        "\nRepacking Section 1"));
  EXPECT_EQ(t.clock.sleeps, std::vector<int>{10});
  EXPECT_EQ(walk(section(1)).numbers(), (std::vector<int32_t>{3, 4, 5}));
}

TEST_F(Swap, WaitsForTheCopyHeldByAnotherProgramWhileHoldingTheSection) {
  putSection(1, sectionBytes(numbered(5)));
  t.dir.write(file(1, true), std::string(70000, 'j'));  // a stale copy
  configure({{1, 3}});
  OpenMode exclusive{Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenExisting};
  OpenResult held = t.host().fs.open(tmp, exclusive);
  ASSERT_TRUE(held);
  FileError sectionWhileWaiting = FileError::None;
  t.clock.onSleep = [&] {
    if (!held) return;
    sectionWhileWaiting = t.host().fs.open(sec, exclusive).error;
    held.file.reset();
  };
  ASSERT_EQ(repack({"-D"}), 0);
  EXPECT_EQ(sectionWhileWaiting, FileError::AccessDenied);
  EXPECT_THAT(t.console.out, HasSubstr("Purge Level = 3\nWaiting 10 Seconds for Access to " + tmp +
                                       "\nProcessing Message 1\r"));
  EXPECT_EQ(walk(section(1)).numbers(), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_FALSE(t.dir.exists(file(1, true)));
}

}  // namespace
}  // namespace kq::repack::testing
