// A toss killed while it files to several sections at once: what reached
// the sections is whole messages in the packet's order, so the next run
// files every message once, also when the board has stored mail of its own
// in between.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/multitasker.h"
#include "mailproc/kqmail.h"
#include "mailproc/tests/toss_board.h"

namespace kq::mail::testing {
namespace {

constexpr int kKilled = 137;

// Ends the process at the n-th write to a section file, as a kill does:
// nothing is flushed or closed on the way out.
class DyingFile : public kq::testing::ForwardingFile {
 public:
  DyingFile(std::unique_ptr<File> inner, int& writes, int at)
      : ForwardingFile(std::move(inner)), writes_(writes), at_(at) {}
  bool write(const void* d, std::size_t n) override {
    if (++writes_ == at_) ::_exit(kKilled);
    return inner_->write(d, n);
  }

 private:
  int& writes_;
  int at_;
};

class DyingFileSystem : public kq::testing::ForwardingFileSystem {
 public:
  DyingFileSystem(FileSystem& inner, int at) : ForwardingFileSystem(inner), at_(at) {}
  OpenResult open(std::string_view path, OpenMode mode) override {
    OpenResult r = inner_.open(path, mode);
    if (r && path.find("MSGS\\SEC") != std::string_view::npos)
      r.file = std::make_unique<DyingFile>(std::move(r.file), writes_, at_);
    return r;
  }
  int writes() const { return writes_; }

 private:
  int writes_ = 0;
  int at_;
};

TEST(TossKilledMidPacket, MailForSeveralSectionsIsFiledOnceWhereverTheKillCame) {
  // Messages by turns for three sections, enough to fill the file buffers
  // several times over.
  const auto messages = mixed("A", 900);
  int writes = 0;
  {
    Board b;
    b.inbound("00000001.PKT", packet(messages));
    DyingFileSystem fs(b.host().fs, -1);
    Host h = b.t.hostWith(fs);
    std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"};
    ASSERT_EQ(kq::testing::runProgram(kq::mail::run, h, args), 0);
    writes = fs.writes();
  }
  ASSERT_GT(writes, 8);
  for (int at : {writes / 6, writes / 3, writes / 2, writes * 2 / 3, writes * 5 / 6}) {
    SCOPED_TRACE("killed at section write " + std::to_string(at));
    Board b;
    b.inbound("00000001.PKT", packet(messages));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingFileSystem fs(b.host().fs, at);
      Host h = b.t.hostWith(fs);
      std::vector<std::string> args = {"C:\\KQMAIL\\KQMAIL.EXE", "-U", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"};
      kq::testing::runProgram(kq::mail::run, h, args);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilled) << "the toss was not cut short: " << status;

    // The board stores a message of its own in every section.
    Multitasker mt(b.host().machine);
    for (int k = 1; k <= 3; ++k) {
      auto s = SectionAppender::open(b.host(), mt, format("C:\\BBS\\MSGS\\SEC%02d", k), nullptr);
      ASSERT_TRUE(s);
      MessageHeader h;
      h.setSubject("LOCAL" + std::to_string(k));
      ASSERT_TRUE(s->begin(h) && s->body("local\r") && s->end() && s->close());
    }

    ASSERT_EQ(b.unpack(), 0) << ::testing::PrintToString(b.problems());
    std::map<std::string, int> seen, want;
    for (int k = 1; k <= 3; ++k) {
      const SectionImage s = b.section(k);
      EXPECT_TRUE(s.clean) << "section " << k << ": " << s.problem;
      for (const auto& m : s.messages) ++seen[m.header.subject()];
      want["LOCAL" + std::to_string(k)] = 1;
    }
    for (const auto& m : messages) want[m.subject] = 1;
    std::vector<std::string> wrong;  // filed other than once
    for (const auto& [subject, n] : want)
      if (seen[subject] != n) wrong.push_back(subject + " x" + std::to_string(seen[subject]));
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_FALSE(b.inInbound("00000001.PKT"));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kq::mail::testing
