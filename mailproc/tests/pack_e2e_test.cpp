// The real kqmail program over boards on disk: a pack run with the real zip
// as compression command, the round trip into a second board's unpack run,
// and pack runs killed at many points.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "mailproc/tests/pack_board.h"

extern char** environ;

namespace kq::mail::packtest {
namespace {


std::vector<BoardSectionSpec> hubFedBoard() {
  return {{"NETMAIL", 'N', 0, 0, "NN"},
          {"SYSOP Sysop chat", 'E', 100, 1, "NN"},
          {"CHAT", 'E', 100, 1, "NN"}};
}

// The lines of a flow file, without their prefixes.
std::vector<std::string> flowEntries(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty() || line[0] == '~') continue;
    if (line[0] == '^' || line[0] == '#') line.erase(0, 1);
    out.push_back(line);
  }
  return out;
}

// The host file a DOS path of the board names (C:\OUT\X -> root/OUT/X).
std::string boardFile(const DiskBoard& board, std::string dos) {
  std::string rest = dos.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return board.root() + "/" + rest;
}

// Every packet in the outbound directory, loose or inside a listed bundle.
std::vector<std::string> deliverablePackets(const DiskBoard& board, bool withLoose = true) {
  std::vector<std::string> packets;
  auto files = runIn(board.root() + "/OUT", "ls -1").output;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < files.size();) {
    std::size_t end = files.find('\n', at);
    names.push_back(files.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string& n : names) {
    std::string ext = n.size() > 4 ? n.substr(n.size() - 3) : "";
    if ((ext == "PKT" && withLoose) || ext == "OUT" || ext == "HUT" || ext == "CUT" || ext == "DUT")
      packets.push_back(readFile(board.root() + "/OUT/" + n));
    if (ext.size() == 3 && ext.substr(1) == "LO") {
      for (const std::string& e : flowEntries(readFile(board.root() + "/OUT/" + n))) {
        kq::tools::testing::Scratch unpacked;
        auto r = runIn(unpacked.path(), "unzip -qq " + shellQuote(boardFile(board, e)));
        EXPECT_EQ(r.status, 0) << e << ": " << r.output;
        auto inside = runIn(unpacked.path(), "ls -1").output;
        for (std::size_t at = 0; at < inside.size();) {
          std::size_t end = inside.find('\n', at);
          packets.push_back(readFile(unpacked / inside.substr(at, end - at)));
          at = end + 1;
        }
      }
    }
  }
  return packets;
}

std::set<std::string> subjectsIn(const std::vector<std::string>& packets) {
  std::set<std::string> out;
  for (const std::string& p : packets)
    for (const auto& m : parsePacket(p).messages) out.insert(m.subject);
  return out;
}

std::vector<StoredMessage> numbered(const std::string& tag, int count, uint16_t destNode = 0) {
  std::vector<StoredMessage> out(count);
  for (int i = 0; i < count; ++i) {
    out[i].subject = tag + "-" + std::to_string(i + 1);
    out[i].from = "JOHN SMITH";
    out[i].to = "JANE DOE";
    out[i].body = "Line one of " + out[i].subject + "\rLine two\r";
    out[i].destNet = 100;
    out[i].destNode = destNode;
  }
  return out;
}

TEST(PackProgram, RealZipBundleIsListedAndUnpacks) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  DiskBoard board;
  board.configure(100, 5, hubFedBoard());
  board.section(1, numbered("NET", 2, 1));
  board.section(2, numbered("SYSOP", 3));
  board.section(3, numbered("CHAT", 2));
  auto r = board.kqmail({"-P", "-CC:\\KQ-BBS.CFG", "-OC:\\OUT", "-Azip", "-j", "-q"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Packing Messages...\n"), std::string::npos);
  EXPECT_NE(r.output.find("\nKQMAIL Completion.\n"), std::string::npos);

  // Two net mail bundles and one echo bundle for 100/1, all in its flow file.
  auto entries = flowEntries(readFile(board.root() + "/OUT/00640001.FLO"));
  ASSERT_EQ(entries.size(), 3u) << readFile(board.root() + "/OUT/00640001.FLO");
  for (const auto& e : entries) EXPECT_EQ(e.substr(0, 16), "C:\\OUT\\00000004.");
  EXPECT_EQ(entries[0].back(), '0');
  EXPECT_EQ(entries[1].back(), '1');
  EXPECT_EQ(entries[2].back(), '2');
  auto packets = deliverablePackets(board, false);
  EXPECT_EQ(packets.size(), 3u);
  EXPECT_EQ(subjectsIn(packets), (std::set<std::string>{"NET-1", "NET-2", "SYSOP-1", "SYSOP-2",
                                                        "SYSOP-3", "CHAT-1", "CHAT-2"}));
  // No working packet is left; every message is marked.
  EXPECT_EQ(runIn(board.root() + "/OUT", "ls *.PKT 2>/dev/null | wc -l").output, "0\n");
  for (int s = 1; s <= 3; ++s)
    for (const auto& m : readSection(board.sectionFile(s)))
      EXPECT_EQ(m.header.attributes() & 0x000C, 0x000C);
}

TEST(PackProgram, MissingOutboundDirectoryEndsWithCodeThree) {
  DiskBoard board;
  board.configure(100, 5, hubFedBoard());
  board.section(2, numbered("SYSOP", 2));
  auto r = board.kqmail({"-P", "-CC:\\KQ-BBS.CFG", "-OC:\\NOWHERE", "-Azip", "-j", "-q"});
  EXPECT_EQ(r.status, 3) << r.output;
  const std::string abort = "Unable to Create Outbound File C:\\NOWHERE\\";
  std::size_t at = r.output.find(abort);
  ASSERT_NE(at, std::string::npos) << r.output;
  // DDHHMMSS, then the reason on stderr.
  EXPECT_EQ(r.output.substr(at + abort.size() + 8, 13), ".PKT - Abort\n");
  EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Packing Messages...\n"), std::string::npos);
  for (const auto& m : readSection(board.sectionFile(2)))
    EXPECT_EQ(m.header.attributes() & 0x0008, 0) << m.header.subject();
}

TEST(PackProgram, RoundTripIntoTheFeedNodesBoard) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  DiskBoard ours('C');
  ours.configure(100, 5, hubFedBoard());
  auto net = numbered("NET", 1, 1);
  auto sysop = numbered("SYSOP", 3);
  auto chat = numbered("CHAT", 2);
  chat[1].body = "";  // sent all the same: subject and addressee are the message
  ours.section(1, net);
  ours.section(2, sysop);
  ours.section(3, chat);
  auto packed = ours.kqmail({"-P", "-CC:\\KQ-BBS.CFG", "-OC:\\OUT", "-Azip", "-j", "-q"});
  ASSERT_EQ(packed.status, 0) << packed.output;

  // The hub: 100/1, the same areas fed by 100/5. The mailer leaves the
  // listed bundles in its inbound directory.
  DiskBoard hub('D');
  hub.configure(100, 1,
                {{"NETMAIL", 'N', 0, 0, "NN"}, {"SYSOP", 'E', 100, 5, "NN"}, {"CHAT", 'E', 100, 5, "NN"}});
  for (const auto& e : flowEntries(readFile(ours.root() + "/OUT/00640001.FLO"))) {
    std::string file = boardFile(ours, e);
    runIn("/", "cp " + shellQuote(file) + " " + shellQuote(hub.root() + "/IN/"));
  }
  auto tossed = hub.kqmail({"-U", "-D", "-CD:\\KQ-BBS.CFG", "-ID:\\IN", "-Aunzip", "-o", "-qq"});
  ASSERT_EQ(tossed.status, 0) << tossed.output;

  struct Expect {
    int section;
    std::vector<StoredMessage> sent;
  } expects[] = {{1, net}, {2, sysop}, {3, chat}};
  for (const Expect& x : expects) {
    SCOPED_TRACE(x.section);
    auto got = readSection(hub.sectionFile(x.section));
    ASSERT_EQ(got.size(), x.sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& h = got[i].header;
      EXPECT_EQ(h.subject(), x.sent[i].subject);
      EXPECT_EQ(h.from(), "JOHN SMITH");
      EXPECT_EQ(h.to(), "JANE DOE");
      EXPECT_EQ(h.origNet(), 100);
      EXPECT_EQ(h.origNode(), 5);
      EXPECT_EQ(h.packetDate(), "07 Jan 91  14:05:09");
      const std::string& body = got[i].body;
      EXPECT_NE(body.find(x.sent[i].body), std::string::npos) << body;
      EXPECT_NE(body.find("SEEN-BY: 100/5\r"), std::string::npos) << body;
      EXPECT_NE(body.find("\x01PATH: 100/5\r"), std::string::npos) << body;
      EXPECT_EQ(body.find("AREA:"), std::string::npos) << body;
    }
  }
}

// The system calls after which the files of a run may have changed.
bool changesFiles(long call) {
  switch (call) {
    case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev:
    case SYS_unlink: case SYS_unlinkat: case SYS_rename: case SYS_renameat:
    case SYS_renameat2: case SYS_ftruncate: case SYS_truncate: case SYS_open:
    case SYS_openat: case SYS_close: case SYS_fsync: case SYS_fdatasync:
    case SYS_clone: case SYS_clone3: case SYS_vfork: case SYS_fork: case SYS_wait4:
    case SYS_fcntl: case SYS_link: case SYS_linkat:
      return true;
    default:
      return false;
  }
}

// Runs kqmail -P under ptrace in its own process group. With `killAt` < 0
// it runs to its end and the number of file-changing system call stops
// (entries and exits) is returned; otherwise the group is killed with
// SIGKILL at stop number `killAt`. -1 when tracing is not possible.
long packTraced(const DiskBoard& board, long killAt) {
  std::string drive = "KQ_DRIVE_C=" + board.root();
  std::vector<std::string> envs{drive};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KQ_DRIVE_", 0) != 0) envs.emplace_back(*e);
  std::vector<std::string> args{kqmailPath(), "-P", "-CC:\\KQ-BBS.CFG", "-OC:\\OUT",
                                "-Azip", "-j", "-q"};
  std::vector<char*> envp, argv;
  for (auto& e : envs) envp.push_back(e.data());
  for (auto& a : args) argv.push_back(a.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(board.root().c_str()) != 0) _exit(126);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    raise(SIGSTOP);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long stops = 0;
  bool entering = true;
  long pendingCall = -1;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    int sig = WSTOPSIG(status);
    if (sig != (SIGTRAP | 0x80)) {
      if (sig != SIGTRAP && sig != SIGSTOP) deliver = sig;
      continue;
    }
    user_regs_struct regs{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    long call = entering ? static_cast<long>(regs.orig_rax) : pendingCall;
    pendingCall = call;
    entering = !entering;
    if (!changesFiles(call)) continue;
    if (stops++ == killAt) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  // A zip started by the run dies with the group; wait until it has.
  for (int i = 0; i < 400 && kill(-pid, 0) == 0; ++i) {
    kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return stops;
}

// Every message marked sent is inside a packet that will still go out.
void expectNothingLost(const DiskBoard& board, int sections) {
  std::set<std::string> out = subjectsIn(deliverablePackets(board));
  for (int s = 1; s <= sections; ++s)
    for (const auto& m : readSection(board.sectionFile(s)))
      if (m.header.attributes() & 0x0008) {
        EXPECT_TRUE(out.count(m.header.subject())) << m.header.subject() << " is marked but lost";
      }
}

TEST(PackProgram, KilledRunsLoseNothing) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  auto make = [](DiskBoard& b) {
    b.configure(100, 5,
                {{"NETMAIL", 'N', 0, 0, "NN"},
                 {"SYSOP", 'E', 100, 1, "NN"},
                 {"CHAT", 'E', 100, 1, "NN"},
                 {"OTHER", 'E', 200, 2, "CK"}});
    b.section(1, numbered("NET", 2, 1));
    b.section(2, numbered("SYSOP", 300));
    b.section(3, numbered("CHAT", 200));
    b.section(4, numbered("OTHER", 100));
  };
  long total;
  {
    DiskBoard b;
    make(b);
    total = packTraced(b, -1);
    if (total < 0) GTEST_SKIP() << "cannot trace a child process here";
    expectNothingLost(b, 4);
  }
  ASSERT_GT(total, 20);
  // Every file-changing call, before and after it runs, up to 60 points
  // spread over the run.
  const long points = std::min<long>(total, 60);
  for (long i = 0; i < points; ++i) {
    long at = i * total / points;
    SCOPED_TRACE("killed at stop " + std::to_string(at) + " of " + std::to_string(total));
    DiskBoard b;
    make(b);
    packTraced(b, at);
    expectNothingLost(b, 4);
    if (i % 3 != 0) continue;
    // A later run (after the dead run's busy flags are cleared by hand)
    // sends everything that is left, and nothing twice.
    runIn(b.root() + "/OUT", "rm -f *.bsy");
    packTraced(b, -1);
    expectNothingLost(b, 4);
    std::map<std::string, int> seen;
    for (const std::string& p : deliverablePackets(b))
      for (const auto& m : parsePacket(p).messages) ++seen[m.subject];
    for (int s = 1; s <= 4; ++s)
      for (const auto& m : readSection(b.sectionFile(s))) {
        EXPECT_EQ(m.header.attributes() & 0x0008, 0x0008) << m.header.subject();
        EXPECT_EQ(seen[m.header.subject()], 1) << m.header.subject();
      }
  }
}

// A small file system of its own for the outbound directory, full before
// the pack run is done: mounted while it lives, when the host lets us.
class SmallOutbound {
 public:
  SmallOutbound(const std::string& dir, const std::string& size) : dir_(dir) {
    mounted_ = runIn("/", "mount -t tmpfs -o size=" + size + " kqtest " + shellQuote(dir)).status == 0;
  }
  ~SmallOutbound() {
    if (mounted_) runIn("/", "umount " + shellQuote(dir_));
  }
  bool mounted() const { return mounted_; }
  bool grow(const std::string& size) {
    return runIn("/", "mount -o remount,size=" + size + " " + shellQuote(dir_)).status == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The outbound directory fills up while the working packet is written: the
// run ends with its reason and nothing half-written goes out; once there is
// room, the next run sends every message exactly once.
TEST(PackProgram, AFullOutboundDiskSendsEveryMessageOnceWhenThereIsRoom) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  DiskBoard b;
  SmallOutbound out(b.root() + "/OUT", "48k");
  // Without a mount the fault-injecting file system covers the same ground
  // (PackCut.AFullDiskLosesNothingAndSendsNothingTwice).
  if (!out.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  b.configure(100, 5, {{"SYSOP", 'E', 100, 1, "NN"}, {"CHAT", 'E', 100, 1, "NN"}});
  auto sysop = numbered("SYSOP", 150);
  for (auto& m : sysop) m.body += std::string(400, 'z') + "\r";
  b.section(1, sysop);
  b.section(2, numbered("CHAT", 30));
  const std::vector<std::string> args{"-P", "-CC:\\KQ-BBS.CFG", "-OC:\\OUT", "-Azip", "-j", "-q"};
  auto full = b.kqmail(args);
  EXPECT_NE(full.status, 0) << full.output;
  EXPECT_NE(full.output.find("No space left on device"), std::string::npos) << full.output;

  ASSERT_TRUE(out.grow("8m"));
  auto roomy = b.kqmail(args);
  EXPECT_EQ(roomy.status, 0) << roomy.output;
  std::map<std::string, int> seen;
  for (const std::string& p : deliverablePackets(b)) {
    const ParsedPacket parsed = parsePacket(p);
    EXPECT_TRUE(parsed.closed) << "a packet of " << p.size() << " bytes is not whole after "
                               << parsed.messages.size() << " messages";
    for (const auto& m : parsed.messages) ++seen[m.subject];
  }
  EXPECT_EQ(seen.size(), 180u) << roomy.output;
  for (const auto& [subject, times] : seen) EXPECT_EQ(times, 1) << subject;
  for (int s = 1; s <= 2; ++s)
    for (const auto& m : readSection(b.sectionFile(s)))
      EXPECT_EQ(m.header.attributes() & 0x000C, 0x000C) << m.header.subject();
}

}  // namespace
}  // namespace kq::mail::packtest
