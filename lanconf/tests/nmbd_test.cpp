// A real NetBIOS name server: Samba's nmbd with WINS support, on 127.0.0.1
// of a network namespace of the test's own (nmbd serves only with an
// interface besides the loopback, which the namespace gets as a veth pair
// of its own; nothing in it reaches another machine). kqcnfcfg START
// registers the seven group names there and nmblookup finds them; STOP
// releases them, which nmbd takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/processes.h"
#include "platform/testing/test_host.h"
#include "tools/tests/tool_run.h"

namespace kq::lanconf {
namespace {

using testing::Finished;
using testing::SharedMemoryNames;
using namespace std::chrono_literals;

const char* const kNames[] = {"KQ-BBS", "CONF1", "CONF2", "CONF3", "CONF4", "CONF5", "CONF6"};

// The program's path along PATH.
std::string which(const std::string& program) {
  std::string path = tools::testing::runIn("/", "command -v " + program).output;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

std::string netNamespace(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
}

// A network namespace that lives while a process of its own sleeps in it;
// commands run in it through nsenter.
class Namespace {
 public:
  explicit Namespace(const std::string& dir)
      : dir_(dir), holder_(which("unshare"), {"--net", "--", "sleep", "120"}, {}, dir) {
    // Until unshare has made the namespace, the holder is still in ours:
    // nothing may be entered before it differs.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      const std::string ns = netNamespace(holder_.pid());
      if (!ns.empty() && ns != netNamespace(::getpid())) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Namespace() {
    ::kill(holder_.pid(), SIGKILL);
    holder_.wait();
  }
  bool ready() const { return ready_; }
  std::vector<std::string> in(std::vector<std::string> command) const {
    command.insert(command.begin(), {"-t", std::to_string(holder_.pid()), "-n", "--"});
    return command;
  }
  Finished run(std::vector<std::string> command, const std::vector<std::string>& env = {}) const {
    return testing::runToEnd(nsenter(), in(std::move(command)), env, dir_);
  }
  static std::string nsenter() { return which("nsenter"); }

 private:
  std::string dir_;
  testing::StartedProgram holder_;
  bool ready_ = false;
};

std::string smbConf(const std::string& root) {
  std::string conf =
      "[global]\n"
      "  netbios name = KQTESTWINS\n"
      "  workgroup = KQTESTWG\n"
      "  wins support = yes\n"
      "  interfaces = 127.0.0.1/8 10.213.0.1/24\n"
      "  bind interfaces only = yes\n"
      "  local master = no\n"
      "  domain master = no\n"
      "  preferred master = no\n"
      "  dns proxy = no\n";
  for (const char* d : {"lock directory", "state directory", "cache directory", "private dir",
                        "pid directory", "ncalrpc dir"}) {
    std::string sub = d;
    sub = sub.substr(0, sub.find(' '));
    std::filesystem::create_directories(root + "/" + sub);
    conf += std::string("  ") + d + " = " + root + "/" + sub + "\n";
  }
  return conf + "  log file = " + root + "/log.%m\n";
}

// nmblookup's answer for NAME<00> from the server: a positive answer (nmbd
// answers a group name with the address 0.0.0.0, which nmblookup prints as
// not found, so its debug line tells).
bool registered(const Namespace& ns, const std::string& conf, const std::string& name) {
  Finished f = ns.run({"nmblookup", "-d", "2", "-s", conf, "-U", "127.0.0.1", "--recursion", name + "#00"});
  return (f.out + f.err).find("Got a positive name query response from 127.0.0.1") != std::string::npos;
}

TEST(Nmbd, RegistersTheConferenceNamesWithAWinsServer) {
  for (const char* command : {"nmbd", "nmblookup", "unshare", "nsenter", "ip"}) KQ_REQUIRE_COMMAND(command);
  if (::geteuid() != 0) {
    if (tools::testing::onCi()) FAIL() << "a network namespace of the test's own needs root (CI)";
    GTEST_SKIP() << "a network namespace of the test's own needs root";
  }
  testing::TempDir dir;
  SharedMemoryNames names;
  Namespace ns(dir.path());
  ASSERT_TRUE(ns.ready()) << "unshare --net made no network namespace";
  for (std::vector<std::string> step : {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
                                        {"ip", "link", "add", "kqv0", "type", "veth", "peer", "name", "kqv1"},
                                        {"ip", "addr", "add", "10.213.0.1/24", "dev", "kqv0"},
                                        {"ip", "link", "set", "kqv0", "up"},
                                        {"ip", "link", "set", "kqv1", "up"}}) {
    Finished f = ns.run(step);
    ASSERT_EQ(f.code, 0) << step[1] << " " << step[2] << ": " << f.err;
  }
  const std::string conf = dir / "smb.conf";
  {
    std::ofstream out(conf);
    out << smbConf(dir.path());
  }
  testing::StartedProgram nmbd(Namespace::nsenter(),
                               ns.in({which("nmbd"), "-F", "--no-process-group", "-s", conf, "-d", "3",
                                      "--debug-stdout"}),
                               {}, dir.path());
  // Stopped at the end, also when a check fails on the way (before its
  // process is waited for).
  struct Stop {
    testing::StartedProgram& p;
    bool done = false;
    ~Stop() {
      if (!done) ::kill(p.pid(), SIGTERM);
    }
  } stop{nmbd};
  // Serving once it answers for its own name.
  bool serving = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !serving && std::chrono::steady_clock::now() < until;) {
    serving = ns.run({"nmblookup", "-s", conf, "-U", "127.0.0.1", "--recursion", "KQTESTWINS"}).code == 0;
    if (!serving) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(serving) << "nmbd does not answer";
  for (const char* name : kNames) ASSERT_FALSE(registered(ns, conf, name)) << name;

  std::vector<std::string> env = names.environment();
  env.push_back("KQ_NETBIOS=nbns:127.0.0.1");
  ASSERT_EQ(testing::runToEnd(testing::builtProgram("resident/kqcomm"), {}, env, dir.path()).code, 0);
  Finished start = ns.run({testing::builtProgram("lanconf/kqcnfcfg"), "START"}, env);
  EXPECT_EQ(start.code, 0) << start.err;
  EXPECT_EQ(start.out.find("Can't Add Name"), std::string::npos) << start.out;
  EXPECT_EQ(start.err, "");  // every registration answered, no release refused
  for (const char* name : kNames) EXPECT_TRUE(registered(ns, conf, name)) << name;

  Finished stopRun = ns.run({testing::builtProgram("lanconf/kqcnfcfg"), "STOP"}, env);
  EXPECT_EQ(stopRun.code, 0);
  EXPECT_EQ(stopRun.err, "");  // every release answered positively
  // nmbd, like a WINS server, keeps a normal group name until its time to
  // live ends (a group has no owner to take it away), so the name still
  // answers; what it logged shows each release taken from this machine.
  ::kill(nmbd.pid(), SIGTERM);
  const Finished server = nmbd.wait();
  stop.done = true;
  for (const char* name : kNames) {
    const std::string line = std::string("Group name release for name ") + name + "<00> IP 127.0.0.1";
    std::size_t count = 0;
    for (std::size_t at = server.out.find(line); at != std::string::npos; at = server.out.find(line, at + 1)) ++count;
    EXPECT_GE(count, 2u) << name;  // the delete before START's add, and STOP's
  }
}

}  // namespace
}  // namespace kq::lanconf
