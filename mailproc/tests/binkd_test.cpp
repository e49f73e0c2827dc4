// A real mailer between two boards: binkd from Debian, two instances on
// 127.0.0.1, delivers what a pack run left in the outbound area (flow file
// and bundle) to the feed node's inbound directory, where kqmail -U tosses
// it. Flow file lines in DOS form go through binkd's ftrans; lines of a
// native outbound path are taken as they stand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "mailproc/tests/pack_board.h"

extern char** environ;

namespace kq::mail::packtest {
namespace {

int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// True once some socket listens on TCP `port` (any address), read from the
// kernel's tables, so that the check opens no session of its own.
bool listening(int port) {
  char local[16];
  std::snprintf(local, sizeof local, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, address, remote, state;
      fields >> slot >> address >> remote >> state;
      if (state == "0A" && address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0)
        return true;
    }
  }
  return false;
}

// binkd's configuration for one node of zone 1 whose outbound directory is
// `outbound` (host path) and whose one link is `link` at `linkPort`.
std::string binkdConfig(const std::string& root, const std::string& outbound,
                        const std::string& address, int port, const std::string& link,
                        int linkPort, const std::string& extra) {
  return "domain fidonet " + outbound + " 1\n"
         "address " + address + "@fidonet\n"
         "sysname \"test\"\nsysop \"test\"\nlocation \"test\"\n"
         "nodeinfo 115200,TCP,BINKP\n"
         "iport " + std::to_string(port) + "\n"
         "call-delay 1\nrescan-delay 1\n"
         "inbound " + root + "/IN\n"
         "inbound-nonsecure " + root + "/IN\n"
         "temp-inbound " + root + "/TMP\n"
         "log " + root + "/binkd.log\nloglevel 4\nconlog 0\n"
         "pid-file " + root + "/binkd.pid\n"
         "kill-old-bsy 12h\n" + extra +
         "node " + link + "@fidonet 127.0.0.1:" + std::to_string(linkPort) + " -\n";
}

// Starts a program with its output going to the file `output`.
pid_t spawnLogged(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the process at most `limit`; kills it when it is still running.
int waitBounded(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

struct Form {
  const char* what;
  bool native;  // the outbound path given as a host path
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.what; }

class BinkdDelivery : public ::testing::TestWithParam<Form> {};

TEST_P(BinkdDelivery, PackedMailReachesTheFeedNodeAndIsTossed) {
  KQ_REQUIRE_COMMAND("binkd");
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  const Form form = GetParam();

  DiskBoard ours('C');
  runIn(ours.root(), "mkdir -p TMP && mv OUT Out");  // the true spelling differs from C:\OUT
  ours.configure(100, 5,
                 {{"NETMAIL", 'N', 0, 0, "NN"}, {"SYSOP", 'E', 100, 1, "NN"}, {"CHAT", 'E', 100, 1, "NN"}});
  std::vector<StoredMessage> net(1), sysop(2), chat(1);
  net[0].destNet = 100;
  net[0].destNode = 1;
  net[0].subject = "Private word";
  sysop[0].subject = "First echo";
  sysop[1].subject = "Second echo";
  chat[0].subject = "Chat echo";
  ours.section(1, net);
  ours.section(2, sysop);
  ours.section(3, chat);
  const std::string outbound = form.native ? ours.root() + "/OUT" : "C:\\OUT";
  auto packed = ours.kqmail({"-P", "-CC:\\KQ-BBS.CFG", "-O" + outbound, "-Azip", "-j", "-q"});
  ASSERT_EQ(packed.status, 0) << packed.output;
  std::string flow = readFile(ours.root() + "/Out/00640001.FLO");
  if (form.native)
    EXPECT_EQ(flow.substr(0, ours.root().size() + 6), "^" + ours.root() + "/Out/") << flow;
  else
    EXPECT_EQ(flow.substr(0, 8), "^C:\\OUT\\") << flow;

  DiskBoard hub('D');
  runIn(hub.root(), "mkdir -p TMP");
  hub.configure(100, 1,
                {{"NETMAIL", 'N', 0, 0, "NN"}, {"SYSOP", 'E', 100, 5, "NN"}, {"CHAT", 'E', 100, 5, "NN"}});

  const int ourPort = freePort(), hubPort = freePort();
  std::string ftrans = form.native ? ""
                                   : "ftrans \"C:\\\\OUT\" \"" + ours.root() + "/Out\"\n"
                                     "ftrans \"\\\\\" \"/\"\n";
  writeFile(ours.root() + "/binkd.cfg", binkdConfig(ours.root(), ours.root() + "/Out",
                                                    "1:100/5", ourPort, "1:100/1", hubPort, ftrans));
  writeFile(hub.root() + "/binkd.cfg", binkdConfig(hub.root(), hub.root() + "/OUT", "1:100/1",
                                                   hubPort, "1:100/5", ourPort, ""));
  pid_t server = spawnLogged({"binkd", "-s", hub.root() + "/binkd.cfg"}, hub.root() + "/binkd.out");
  ASSERT_GT(server, 0);
  // The calling binkd gives up at once when nobody answers; on a busy
  // machine the hub can take a while to listen.
  const auto listenBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!listening(hubPort) && std::chrono::steady_clock::now() < listenBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(listening(hubPort)) << readFile(hub.root() + "/binkd.out") << readFile(hub.root() + "/binkd.log");
  pid_t client = spawnLogged({"binkd", "-p", "-P", "1:100/1", ours.root() + "/binkd.cfg"},
                             ours.root() + "/binkd.out");
  ASSERT_GT(client, 0);
  int clientStatus = waitBounded(client, std::chrono::seconds(30));
  kill(server, SIGTERM);
  waitBounded(server, std::chrono::seconds(10));
  ASSERT_EQ(clientStatus, 0) << readFile(ours.root() + "/binkd.out")
                             << readFile(ours.root() + "/binkd.log");

  // Sent: the flow file and the bundles are gone from our outbound area.
  EXPECT_EQ(runIn(ours.root() + "/Out", "ls | wc -l").output, "0\n")
      << runIn(ours.root() + "/Out", "ls").output << readFile(ours.root() + "/binkd.log");
  auto received = runIn(hub.root() + "/IN", "ls").output;
  EXPECT_NE(received.find("00000004.") , std::string::npos) << received;

  auto tossed = hub.kqmail({"-U", "-D", "-CD:\\KQ-BBS.CFG", "-ID:\\IN", "-Aunzip", "-o", "-qq"});
  ASSERT_EQ(tossed.status, 0) << tossed.output;
  struct Expect {
    int section;
    std::vector<std::string> subjects;
  } expects[] = {{1, {"Private word"}}, {2, {"First echo", "Second echo"}}, {3, {"Chat echo"}}};
  for (const Expect& x : expects) {
    auto got = readSection(hub.sectionFile(x.section));
    ASSERT_EQ(got.size(), x.subjects.size()) << x.section;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].header.subject(), x.subjects[i]);
      EXPECT_NE(got[i].body.find("SEEN-BY: 100/5\r"), std::string::npos);
    }
  }
  EXPECT_EQ(runIn(hub.root() + "/IN", "ls | wc -l").output, "0\n");
}

INSTANTIATE_TEST_SUITE_P(FlowLines, BinkdDelivery,
                         ::testing::Values(Form{"DOS lines with ftrans", false},
                                           Form{"native lines", true}),
                         [](const auto& info) { return info.param.native ? "Native" : "Dos"; });

}  // namespace
}  // namespace kq::mail::packtest
