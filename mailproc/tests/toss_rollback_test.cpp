// A toss that ends early (killed, a fatal end, a full disk) is finished by
// the next start from the first message it had not filed: every message
// lands exactly once, and what other programs stored in between stays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mailproc/jobs.h"
#include "mailproc/toss_recovery.h"
#include "mailproc/tests/toss_board.h"
#include "mailproc/tosser.h"
#include "tools/tests/tool_run.h"

extern char** environ;

namespace kq::mail::testing {
namespace {

Settings boardConfig(const std::vector<std::string>& names = {"FIDONET", "NETMAIL", "LOCALECHO"}) {
  Settings s;
  s.sectionPrefix = "C:\\BBS\\MSGS\\";
  for (std::size_t i = 0; i < names.size(); ++i) s.sections[i].name = names[i];
  return s;
}

int sectionOf(const PackedMessage& m) {
  if (m.text.rfind("AREA:FIDONET", 0) == 0) return 1;
  if (m.text.rfind("AREA:LOCALECHO", 0) == 0) return 3;
  return 2;
}

std::vector<std::string> subjects(const SectionImage& s) {
  std::vector<std::string> r;
  for (const auto& m : s.messages) r.push_back(m.header.subject());
  return r;
}

// Every section holds exactly `expected` (subjects in order), numbered 1 up.
void expectExactlyOnce(const Board& b, const std::map<int, std::vector<std::string>>& expected) {
  for (const auto& [k, want] : expected) {
    SectionImage s = b.section(k);
    ASSERT_TRUE(s.clean) << "section " << k << ": " << s.problem;
    EXPECT_EQ(subjects(s), want) << "section " << k;
    for (std::size_t i = 0; i < s.messages.size(); ++i)
      EXPECT_EQ(s.messages[i].header.number(), static_cast<int32_t>(i + 1)) << "section " << k;
    EXPECT_EQ(s.highest, static_cast<int32_t>(want.size()));
  }
}

std::map<int, std::vector<std::string>> routed(const std::vector<PackedMessage>& messages) {
  std::map<int, std::vector<std::string>> r = {{1, {}}, {2, {}}, {3, {}}};
  for (const auto& m : messages) r[sectionOf(m)].push_back(m.subject);
  return r;
}

TEST(Rollback, AFinishedTossWhosePacketSurvivedIsCommittedWithoutTossingAgain) {
  Board b;
  const auto messages = mixed("A", 30);
  b.inbound("00000001.PKT", packet(messages));
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT"), 0);
  // Killed right before the packet's deletion: packet and journal stay.
  ASSERT_TRUE(b.inInbound("00000001.PKT"));
  ASSERT_EQ(b.journals(), std::vector<std::string>{"TOSS0000.JNL"});
  ASSERT_EQ(b.unpack(), 0) << b.out();
  expectExactlyOnce(b, routed(messages));
  EXPECT_FALSE(b.inInbound("00000001.PKT"));
  EXPECT_TRUE(b.journals().empty());
  EXPECT_TRUE(b.problems().empty());
}

TEST(Rollback, AMessageCutInTheMiddleIsRemovedAndFiledAgain) {
  Board b;
  const auto messages = mixed("A", 12);
  b.inbound("00000001.PKT", packet(messages));
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT"), 0);
  // As if killed inside an append to the open section: its header not yet
  // written back, the file ending inside a message.
  std::string fido = b.sectionBytes(1);
  fido.replace(0, 8, std::string(8, '\0'));
  fido.resize(fido.size() - 100);
  b.writeSection(1, fido);
  ASSERT_EQ(b.unpack(), 0);
  expectExactlyOnce(b, routed(messages));
}

TEST(Rollback, WhatTheBoardStoredAfterTheInterruptedTossStays) {
  Board b;
  const auto messages = mixed("A", 10);
  b.inbound("00000001.PKT", packet(messages));
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT"), 0);
  {
    // The board stores a local message in LOCALECHO after the interrupted toss.
    Multitasker mt(b.host().machine);
    auto s = SectionAppender::open(b.host(), mt, "C:\\BBS\\MSGS\\SEC03", nullptr);
    ASSERT_TRUE(s);
    MessageHeader h;
    h.setSubject("LOCAL");
    ASSERT_TRUE(s->begin(h) && s->body("local\r") && s->end() && s->close());
  }
  ASSERT_EQ(b.unpack(), 0);
  EXPECT_TRUE(b.problems().empty()) << b.problems()[0];
  const auto want = routed(messages);
  // Every message of the packet once, and the board's message kept.
  expectExactlyOnce(b, {{1, want.at(1)}, {2, want.at(2)}});
  std::vector<std::string> third = want.at(3);
  third.push_back("LOCAL");
  SectionImage s = b.section(3);
  EXPECT_TRUE(s.clean) << s.problem;
  EXPECT_EQ(subjects(s), third);
}

TEST(Rollback, AnAppendBetweenTwoVisitsOfTheTossStaysAndNothingIsFiledTwice) {
  Board b;
  b.t.dir.write("BBS/KQ-BBS.CFG", configText({"FIDONET", "NETMAIL", "LOCALECHO"}, 1));
  const std::vector<PackedMessage> messages = {message("AREA:FIDONET\r1\r", "A1"),
                                               message("AREA:LOCALECHO\r2\r", "A2"),
                                               message("AREA:FIDONET\r3\r", "A3")};
  b.inbound("00000001.PKT", packet(messages));
  // The board holds LOCALECHO when the toss comes to it. The toss gives
  // FIDONET back before it waits (never waiting while it holds a section),
  // and under DoubleDOS it yields while it waits: the board then stores a
  // message in FIDONET and lets LOCALECHO go.
  OpenResult boardHolds = b.host().fs.open(
      "C:\\BBS\\MSGS\\SEC03", {Access::ReadWrite, Share::DenyReadWrite, Disposition::OpenOrCreate});
  ASSERT_TRUE(boardHolds);
  bool stored = false;
  b.t.machine.answer = [&](uint8_t number, Regs& r) {
    if (number == 0x21 && r.ah() == 0xE4) r.setAl(1);
    if (number == 0x21 && r.ax == 0x2B01) r.setAl(0xFF);
    if (stored || b.out().find("Waiting 10 Seconds for Access to C:\\BBS\\MSGS\\SEC03") == std::string::npos)
      return;
    stored = true;
    boardHolds.file.reset();
    Multitasker mt(b.t.machine);
    auto s = SectionAppender::open(b.host(), mt, "C:\\BBS\\MSGS\\SEC01", nullptr, nullptr, false);
    ASSERT_TRUE(s) << "the toss waits while it holds FIDONET";
    MessageHeader h;
    h.setSubject("LOCAL");
    ASSERT_TRUE(s->begin(h) && s->body("local\r") && s->end() && s->close());
  };
  // The toss itself, as if killed before the packet was deleted.
  MailContext ctx(b.host());
  ctx.config = boardConfig();
  ctx.mt.detectKqmail();
  ASSERT_TRUE(ctx.buffer.allocate());
  {
    auto r = b.host().fs.open("C:\\IN\\00000001.PKT", {});
    ASSERT_TRUE(r);
    uint8_t header[kPacketHeaderSize];
    r.file->read(header, sizeof header);
    TossJournal journal(b.host(), ctx.config.sectionPrefix, "C:\\IN\\00000001.PKT");
    tossPacket(ctx, *r.file, journal, PacketHeader::decode(header), {});
  }
  ASSERT_TRUE(stored);
  EXPECT_EQ(subjects(b.section(1)), (std::vector<std::string>{"A1", "LOCAL", "A3"}));
  b.t.machine.answer = nullptr;
  ASSERT_EQ(b.unpack(), 0);
  EXPECT_TRUE(b.problems().empty()) << b.problems()[0];
  // FIDONET keeps the board's message between the toss's two.
  SectionImage fido = b.section(1);
  EXPECT_TRUE(fido.clean) << fido.problem;
  EXPECT_EQ(subjects(fido), (std::vector<std::string>{"A1", "LOCAL", "A3"}));
  expectExactlyOnce(b, {{3, {"A2"}}});
  EXPECT_TRUE(b.journals().empty());
}

TEST(Rollback, AJournalWithoutItsPacketBelongsToAFinishedToss) {
  Board b;
  const auto messages = mixed("A", 10);
  b.inbound("00000001.PKT", packet(messages));
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT"), 0);
  ASSERT_TRUE(b.host().fs.remove("C:\\IN\\00000001.PKT") == FileError::None);
  const std::string before = b.sectionBytes(1);
  ASSERT_EQ(b.unpack(), 0);
  EXPECT_EQ(b.sectionBytes(1), before);
  EXPECT_TRUE(b.journals().empty());
  expectExactlyOnce(b, routed(messages));
}

TEST(Rollback, ALeftoverJournalNeverUndoesATossForANewPacketOfTheSameName) {
  Board b;
  b.definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\nKQUNZIP\r\n");
  const auto first = mixed("A", 10);
  b.inbound("00000001.PKT", packet(first));
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT"), 0);
  // Killed between the packet's deletion and its journal's: the toss is
  // complete and only the journal is left.
  ASSERT_TRUE(b.host().fs.remove("C:\\IN\\00000001.PKT") == FileError::None);
  ASSERT_EQ(b.journals().size(), 1u);
  // The next bundle brings a new packet that happens to have the same name.
  const auto second = mixed("B", 10);
  b.inbound("0000FFFF.MO0", "PK\x03\x04");
  b.t.process.onShell = [&](const CommandLine&) {
    b.inbound("00000001.PKT", packet(second));
    return 0;
  };
  ASSERT_EQ(b.unpack({"-D"}), 0) << b.out();
  std::vector<PackedMessage> both = first;
  both.insert(both.end(), second.begin(), second.end());
  expectExactlyOnce(b, routed(both));
  EXPECT_FALSE(b.inInbound("00000001.PKT"));
  EXPECT_TRUE(b.journals().empty());
}

TEST(Rollback, AFatalEndIsFinishedByTheNextRun) {
  Board b({"FIDONET", "LOCALECHO"});
  std::vector<PackedMessage> messages = {message("AREA:FIDONET\r1\r", "A1"),
                                         message("AREA:LOCALECHO\r2\r", "A2"),
                                         message("no area\r", "A3"),
                                         message("AREA:FIDONET\r4\r", "A4")};
  b.inbound("00000001.PKT", packet(messages));
  ASSERT_EQ(b.unpack(), 9);
  EXPECT_EQ(b.section(1).messages.size(), 1u);
  // The sysop adds the NETMAIL section and runs again.
  b.t.dir.write("BBS/KQ-BBS.CFG", configText({"FIDONET", "LOCALECHO", "NETMAIL"}));
  ASSERT_EQ(b.unpack(), 0) << b.out();
  expectExactlyOnce(b, {{1, {"A1", "A4"}}, {2, {"A2"}}, {3, {"A3"}}});
}

// While it lives, files may grow to `bytes` at most: a write beyond fails as
// on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(Rollback, ASectionWriteThatFailsIsFinishedByTheNextRun) {
  Board b;
  // Long runs of consecutive messages for one section, so that the write
  // fails while the section holds messages of this visit, whether the file
  // system reports it at once or when its buffered writes go out.
  std::vector<PackedMessage> messages;
  for (int i = 0; i < 600; ++i) {
    const char* tag = (i / 300) % 2 == 0 ? "FIDONET" : "LOCALECHO";
    messages.push_back(message(std::string("AREA:") + tag + "\r" + std::string(300, 'b') + "\r",
                               "A" + std::to_string(i)));
  }
  b.inbound("00000001.PKT", packet(messages));
  {
    FileSizeLimit full(100 * 1024);
    ASSERT_EQ(b.unpack(), 2);
  }
  ASSERT_TRUE(b.inInbound("00000001.PKT"));
  // Until the next run the board reads the sections as they were left: whole.
  for (int k : {1, 2}) {
    const SectionImage s = b.section(k);
    EXPECT_TRUE(s.clean) << "section " << k << ": " << s.problem;
  }
  const std::size_t errorsBefore = b.problems().size();
  ASSERT_EQ(b.unpack(), 0) << b.out();
  EXPECT_EQ(b.problems().size(), errorsBefore) << b.problems().back();
  expectExactlyOnce(b, routed(messages));
}

// Recovery trusts a journal only when every line is one a toss writes and
// every section it names is one of this board's SEC01 to SEC80. Each
// journal below names an existing file as its packet; none of them changes
// a byte of the board, and only an untrusted one is reported and left.
TEST(Rollback, OnlyJournalsNamingThisBoardsSectionsAreTrusted) {
  const std::string p = "P C:\\BBS\\KQ-BBS.CFG\n";
  struct Case {
    const char* what;
    std::string journal;
    bool trusted;
  };
  const Case cases[] = {
      {"one of ours", p + "S 0 0 8 C:\\BBS\\MSGS\\SEC01\nW 1 1 C:\\BBS\\MSGS\\SEC01\n", true},
      {"any case, and a last line cut short",
       p + "S 0 0 8 c:\\bbs\\msgs\\sec01\nW 1 1 c:\\bbs\\msgs\\sec01\nW 2 2 C:\\BBS\\MS", true},
      {"an outside file", p + "S 0 0 8 C:\\OUTSIDE.DAT\n", false},
      {"a host path", p + "S 0 0 8 /etc/passwd\n", false},
      {"another prefix", p + "S 0 0 8 C:\\OTHER\\SEC01\n", false},
      {"no such section", p + "S 0 0 8 C:\\BBS\\MSGS\\SEC81\n", false},
      {"a repacker's copy", p + "S 0 0 8 C:\\BBS\\MSGS\\SEC01.TMP\n", false},
      {"one good section, one outside", p + "S 0 0 8 C:\\BBS\\MSGS\\SEC01\nS 0 0 0 C:\\OUTSIDE.DAT\n", false},
      {"no packet line", "S 0 0 8 C:\\BBS\\MSGS\\SEC01\n", false},
      {"a write-back of a section never recorded", p + "W 0 0 C:\\BBS\\MSGS\\SEC01\n", false},
      {"a negative length", p + "S 0 0 -8 C:\\BBS\\MSGS\\SEC01\n", false},
      {"a number that is not one", p + "S 0 zero 8 C:\\BBS\\MSGS\\SEC01\n", false},
      {"a line of another kind", p + "S 0 0 8 C:\\BBS\\MSGS\\SEC01\nrm -rf /\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.inbound("00000001.PKT", packet({message("AREA:FIDONET\rfirst\r", "A1")}));
    ASSERT_EQ(b.unpack(), 0);
    b.t.dir.write("OUTSIDE.DAT", "outside the board");
    const std::string before = b.sectionBytes(1);
    b.t.dir.write("BBS/MSGS/TOSS0000.JNL", c.journal);
    b.t.console.errors.clear();
    ASSERT_EQ(b.unpack(), 0);
    EXPECT_EQ(b.t.dir.read("OUTSIDE.DAT"), "outside the board");
    EXPECT_EQ(b.sectionBytes(1), before);
    if (c.trusted) {
      EXPECT_TRUE(b.problems().empty()) << b.problems()[0];
    } else {
      EXPECT_EQ(b.t.dir.read("BBS/MSGS/TOSS0000.JNL"), c.journal) << "left for the sysop";
      ASSERT_EQ(b.problems().size(), 1u);
      EXPECT_NE(b.problems()[0].find("TOSS0000.JNL is not a toss journal of this board"),
                std::string::npos) << b.problems()[0];
    }
  }
}

// What a mailer leaves in the inbound directory is received, never the
// tosser's own state, whatever its name says.
TEST(Rollback, AJournalOfTheOldKindInTheInboundDirectoryIsAReceivedFile) {
  Board b;
  b.inbound("0000000A.PKT", packet({message("AREA:FIDONET\rfirst\r", "A1"), message("net\r", "N1")}));
  ASSERT_EQ(b.unpack(), 0);
  b.t.dir.write("OUTSIDE.DAT", "outside the board");
  const std::string fido = b.sectionBytes(1), net = b.sectionBytes(2);
  b.inbound("A.PK$", "S 0 0 0 C:\\BBS\\MSGS\\SEC02\nS 0 0 8 " + b.t.dir / "OUTSIDE.DAT" + "\n");
  b.inbound("A.PKT", "");
  ASSERT_EQ(b.unpack(), 0) << b.out();
  EXPECT_EQ(b.sectionBytes(1), fido);
  EXPECT_EQ(b.sectionBytes(2), net);
  EXPECT_EQ(b.t.dir.read("OUTSIDE.DAT"), "outside the board");
  EXPECT_TRUE(b.inInbound("A.PK$"));
}

// A journal that another toss holds belongs to a toss at work, even when its
// packet is there: recovery leaves it and its sections alone.
TEST(Rollback, AJournalHeldByATossAtWorkIsLeftAlone) {
  Board b;
  b.inbound("00000001.PKT", packet({message("AREA:FIDONET\rfirst\r", "A1")}));
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT"), 0);
  const std::string tossed = b.sectionBytes(1);
  ASSERT_EQ(b.journals(), std::vector<std::string>{"TOSS0000.JNL"});
  auto held = b.host().fs.open("C:\\BBS\\MSGS\\TOSS0000.JNL",
                               {Access::Write, Share::DenyReadWrite, Disposition::OpenExisting});
  ASSERT_TRUE(held);
  MailContext ctx(b.host());
  ctx.config = boardConfig();
  ASSERT_TRUE(ctx.buffer.allocate());
  EXPECT_TRUE(recoverInterruptedTosses(ctx).taken.empty());
  EXPECT_EQ(b.sectionBytes(1), tossed);
  EXPECT_EQ(b.journals(), std::vector<std::string>{"TOSS0000.JNL"});
  EXPECT_TRUE(b.problems().empty());
  held.file.reset();
  // Let go, it is an interrupted toss: its one message is filed already.
  InterruptedTosses found = recoverInterruptedTosses(ctx);
  ASSERT_EQ(found.taken.size(), 1u);
  EXPECT_EQ(found.taken.begin()->second.filed, (FiledBySection{{"C:\\BBS\\MSGS\\SEC01", 1}}));
  EXPECT_EQ(b.sectionBytes(1), tossed);
}

// A second toss while the first one's journal is still there (killed, or
// held by a toss at work) keeps its own journal under the next name.
TEST(Rollback, EveryTossKeepsAJournalOfItsOwn) {
  Board b;
  b.inbound("00000001.PKT", packet({message("AREA:FIDONET\rfirst\r", "A1")}));
  b.inbound("00000002.PKT", packet({message("AREA:LOCALECHO\rsecond\r", "A2")}));
  std::string first, second;
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000001.PKT", nullptr, &first), 0);
  ASSERT_EQ(tossPacketFile(b.host(), boardConfig(), "C:\\IN\\00000002.PKT", nullptr, &second), 0);
  EXPECT_EQ(first, "C:\\BBS\\MSGS\\TOSS0000.JNL");
  EXPECT_EQ(second, "C:\\BBS\\MSGS\\TOSS0001.JNL");
  // Both were killed before their packets' deletion: both are undone and
  // both packets tossed again, once.
  ASSERT_EQ(b.unpack(), 0) << b.out();
  expectExactlyOnce(b, {{1, {"A1"}}, {3, {"A2"}}});
  EXPECT_TRUE(b.journals().empty());
}

// The real program, killed with SIGKILL at many points of its run.
class KilledToss : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = std::string(KQ_BINARY_DIR) + "/mailproc/kqmail";
    if (::access(binary_.c_str(), X_OK) != 0) GTEST_SKIP() << "no kqmail binary at " << binary_;
    packets_ = {{"00000001.PKT", mixed("P1-", 500)}, {"00000002.PKT", mixed("P2-", 400)},
                {"00000003.OUT", mixed("P3-", 300)}};
  }

  void freshBoard() {
    board_ = std::make_unique<Board>();
    for (const auto& [name, messages] : packets_) board_->inbound(name, packet(messages));
    if (!bundled_.empty()) {
      // The bundle: a real zip of its packets, made where it is received.
      for (const auto& [name, messages] : bundled_) board_->inbound(name, packet(messages));
      std::string names;
      for (const auto& [name, messages] : bundled_) names += " " + name;
      ASSERT_EQ(kq::tools::testing::runIn(board_->t.dir / "IN", "zip -q 0000FFFF.MO0" + names + " && rm" + names).status, 0);
      board_->definitions("C:\\BBS\\KQ-BBS.CFG\r\nC:\\IN\r\nNONE\r\nKQZIP\r\nKQUNZIP\r\n");
    }
  }

  // Starts kqmail -U (-D with a bundle) as the leader of its own process
  // group; after `delay`, unless it ended first, sends `signal` to it or,
  // with `group`, to the whole group, as a shutdown does. Returns the exit
  // status, or -1 when a signal ended it.
  int runFor(std::chrono::microseconds delay, int signal = SIGKILL, bool group = false) {
    const pid_t pid = start();
    if (pid < 0) return -2;
    const auto until = std::chrono::steady_clock::now() + delay;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) {
      ::kill(group ? -pid : pid, signal);
      ::waitpid(pid, &status, 0);
    }
    // What it started (the unpacker) is gone too before the next run.
    for (int i = 0; i < 2000 && ::kill(-pid, 0) == 0; ++i) {
      ::kill(-pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts kqmail -U as above; its process id, or -1.
  pid_t start() {
    const std::string tools = std::string(KQ_BINARY_DIR) + "/tools/bin";
    std::vector<std::string> env = {"KQ_DRIVE_C=" + board_->t.dir.path(), "PATH=" + tools + ":/usr/bin:/bin",
                                    "KQ_DEF_DIR=" + board_->t.dir / "KQMAIL"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {binary_, "-U", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"};
    if (!bundled_.empty()) args.push_back("-D");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary_.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
  }

  std::map<int, std::vector<std::string>> expected() const {
    std::vector<PackedMessage> all;
    for (const auto* set : {&packets_, &bundled_})
      for (const auto& [name, messages] : *set) all.insert(all.end(), messages.begin(), messages.end());
    return routed(all);
  }

  // Nothing of the runs' own is left: no packet, bundle, journal, placement
  // note or staging directory.
  void expectNothingLeft() {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(board_->t.dir / "IN"))
      if (e.path().filename() != ".keep") left.push_back(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(board_->t.dir / "BBS/MSGS")) {
      const std::string name = e.path().filename().string();
      if (name.rfind("SEC", 0) != 0 && name != ".keep") left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }

  std::string binary_;
  std::vector<std::pair<std::string, std::vector<PackedMessage>>> packets_;
  std::vector<std::pair<std::string, std::vector<PackedMessage>>> bundled_;
  std::unique_ptr<Board> board_;
};

TEST_F(KilledToss, EveryMessageLandsExactlyOnceInOrder) {
  freshBoard();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runFor(std::chrono::seconds(60)), 0);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  expectExactlyOnce(*board_, expected());

  constexpr int kPoints = 40;
  int killed = 0;
  for (int i = 0; i < kPoints; ++i) {
    SCOPED_TRACE("kill point " + std::to_string(i));
    // A run that ends before its kill point went quicker than the runs
    // measured so far (the machine is less busy now): its own time is the
    // new measure, and the point is tried again on a fresh board.
    for (int attempt = 0; attempt < 3; ++attempt) {
      freshBoard();
      const auto began = std::chrono::steady_clock::now();
      if (runFor(full * i / kPoints) == -1) {
        ++killed;
        break;
      }
      full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    }
    // Every third time the recovering run is killed as well.
    if (i % 3 == 0) runFor(full * (i % 7) / 14);
    ASSERT_EQ(runFor(std::chrono::seconds(60)), 0);
    expectExactlyOnce(*board_, expected());
    for (const auto& [name, messages] : packets_) EXPECT_FALSE(board_->inInbound(name));
    EXPECT_TRUE(board_->journals().empty());
  }
  EXPECT_GT(killed, kPoints / 2) << "the runs ended before most kill points";
}

// Two runs started together on one inbound directory: each packet is held
// by the run that tosses it and passed over by the other, so that every
// message lands once and no run waits for the other's sections.
TEST_F(KilledToss, TwoRunsTogetherTossEachPacketOnce) {
  std::vector<std::string> areas;
  packets_.clear();
  for (int i = 0; i < 20; ++i) {
    const std::string area = "AREA" + std::to_string(i);
    areas.push_back(area);
    std::vector<PackedMessage> messages;
    for (int m = 0; m < 30; ++m)
      messages.push_back(message("AREA:" + area + "\rMessage " + std::to_string(m) + " of " + area +
                                     "\r" + std::string(200, 'x') + "\r",
                                 area + "-" + std::to_string(m)));
    packets_.push_back({format("%08X.PKT", i + 1), messages});
  }
  areas.push_back("NETMAIL");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    freshBoard();
    board_->t.dir.write("BBS/KQ-BBS.CFG", configText(areas));
    const auto began = std::chrono::steady_clock::now();
    const pid_t first = start(), second = start();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(9))
        << "a run waited for the other's section";
    for (int i = 0; i < 20; ++i) {
      const SectionImage s = board_->section(i + 1);
      EXPECT_TRUE(s.clean) << s.problem;
      ASSERT_EQ(s.messages.size(), 30u) << areas[static_cast<std::size_t>(i)];
      for (int m = 0; m < 30; ++m)
        EXPECT_EQ(s.messages[static_cast<std::size_t>(m)].header.subject(), areas[static_cast<std::size_t>(i)] + "-" + std::to_string(m));
    }
    expectNothingLeft();
  }
}

// A mail bundle unpacked by the real unpacker while the run is stopped at
// many points, by SIGKILL or, as at shutdown, by SIGTERM to its whole
// process group (the unpacker with it): its packets come into the inbound
// directory all at once or not at all, the bundle goes only after, and
// every message lands once.
TEST_F(KilledToss, ABundleAndItsPacketsLandExactlyOnceWhateverStopsTheRun) {
  KQ_REQUIRE_COMMAND("zip");
  if (::access((std::string(KQ_BINARY_DIR) + "/tools/bin/kqextract").c_str(), X_OK) != 0) {
    if (kq::tools::testing::onCi()) FAIL() << "no kqextract in the build";
    GTEST_SKIP() << "no kqextract in the build";
  }
  packets_ = {{"00000001.PKT", mixed("L-", 40)}};
  bundled_ = {{"0000000A.PKT", mixed("A-", 120)}, {"0000000B.PKT", mixed("B-", 80)},
              {"0000000C.PKT", mixed("C-", 60)}};
  freshBoard();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runFor(std::chrono::seconds(60)), 0);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  expectExactlyOnce(*board_, expected());
  expectNothingLeft();

  constexpr int kPoints = 14;
  for (int i = 0; i < kPoints; ++i) {
    const bool term = i % 2 == 1;
    SCOPED_TRACE("stop point " + std::to_string(i) + (term ? ", SIGTERM to the group" : ", SIGKILL"));
    freshBoard();
    runFor(full * i / kPoints, term ? SIGTERM : SIGKILL, term);
    if (i % 4 == 0) runFor(full * (i % 5) / 10);
    ASSERT_EQ(runFor(std::chrono::seconds(60)), 0);
    expectExactlyOnce(*board_, expected());
    expectNothingLeft();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kq::mail::testing
