// Poll, hold, direct and crash: messages and renames of a node's flow files
// and outbound packets.
#include <gtest/gtest.h>

#include <set>

#include "mailproc/jobs.h"
#include "mailproc/tests/pack_fixture.h"
#include "platform/exit.h"

namespace kq::mail::packtest {
namespace {

using NodeCommand = void (*)(MailContext&, uint16_t, uint16_t, const std::string&);

// Gives every case a known outbound directory. The old files are removed first, so names left by
// an earlier case cannot clash with or add to the new ones. Each file's content is made from its
// starting name, so a test can still tell which file is which after a rename.
class NodeCommandTest : public PackBoard {
 protected:
  void files(const std::vector<std::string>& names) {
    for (const auto& n : outboundNames()) th.host().fs.remove("C:\\OUT\\" + n);
    for (const auto& n : names) th.dir.write("OUT/" + n, "content of " + n);
  }
};

TEST_F(NodeCommandTest, RenamesChangeTheFlavourAndNeverReplace) {
  // The node number in a file name is net then node in hex: 100/5 is 0064 and 0005, so 00650005
  // belongs to 101/5 and must stay. Crash shows the choice of flavours: HLO becomes CLO and HUT
  // becomes CUT, while the FLO beside them is left alone.
  struct Case {
    const char* what;
    NodeCommand command;
    std::vector<std::string> before, after;
  } cases[] = {
      {"hold", holdNode, {"00640005.FLO", "00640005.OUT"}, {"00640005.HLO", "00640005.HUT"}},
      {"hold of every flavour", holdNode, {"00640005.CLO", "00640005.DUT"},
       {"00640005.HLO", "00640005.HUT"}},
      {"crash takes held mail only", crashNode, {"00640005.HLO", "00640005.FLO", "00640005.HUT"},
       {"00640005.CLO", "00640005.CUT", "00640005.FLO"}},
      {"direct onto a taken name keeps the second", directNode, {"00640005.CLO", "00640005.HLO"},
       {"00640005.DLO", "00640005.HLO"}},
      {"crash onto an existing crash flow file", crashNode, {"00640005.HLO", "00640005.CLO"},
       {"00640005.CLO", "00640005.HLO"}},
      {"already of the flavour", holdNode, {"00640005.HLO"}, {"00640005.HLO"}},
      {"lower-case names keep their case", holdNode, {"00640005.flo"}, {"00640005.hlo"}},
      {"other nodes, requests and bundles stay", holdNode,
       {"00640006.FLO", "00650005.OUT", "00640005.REQ", "00640005.MO0", "fffb0000.FLO"},
       {"00640005.MO0", "00640005.REQ", "00640006.FLO", "00650005.OUT", "fffb0000.FLO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files(c.before);
    c.command(ctx, 100, 5, "C:\\OUT");
    std::vector<std::string> after = c.after;
    // The vectors are compared in order, so sorting lets a case list its names in any order.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(outboundNames(), after);
    // Contents travel with their names: every file still holds one of the
    // contents put there, none is lost or doubled.
    std::set<std::string> seen;
    for (const auto& n : outboundNames()) seen.insert(th.dir.read("OUT/" + n));
    // If direct had renamed CLO over an existing file, two contents would have shrunk to one here.
    // Together with the name check above, this also rules out a copy.
    EXPECT_EQ(seen.size(), c.before.size());
  }
}

TEST_F(NodeCommandTest, CommandsPrintTheirLine) {
  // Net and node are printed as signed 16-bit numbers. 65535 comes out as -1, and 40000 as 40000 -
  // 65536 = -25536.
  struct Case {
    NodeCommand command;
    uint16_t net, node;
    const char* line;
  } cases[] = {
      {pollNode, 100, 5, "Processing Request for Poll of System 100/5\n"},
      {holdNode, 100, 5, "Processing Request to HOLD All Mail for System 100/5\n"},
      {directNode, 100, 5, "Processing Request to Change All Mail for System 100/5 to DIRECT\n"},
      {crashNode, 100, 5, "Processing Request for CRASH Mail for System 100/5\n"},
      {crashNode, 65535, 40000, "Processing Request for CRASH Mail for System -1/-25536\n"},
  };
  for (const Case& c : cases) {
    th.console.out.clear();
    c.command(ctx, c.net, c.node, "C:\\OUT");
    EXPECT_EQ(th.console.out, c.line);
  }
}

TEST_F(NodeCommandTest, PollMakesAnEmptyCrashFlowFileOnce) {
  pollNode(ctx, 100, 5, "C:\\OUT");
  EXPECT_EQ(outboundNames(), std::vector<std::string>{"00640005.CLO"});
  EXPECT_EQ(th.dir.read("OUT/00640005.CLO"), "");
  // A second poll must leave the bundle line alone. Creating the flow file afresh would empty it
  // and the bundle would no longer be listed.
  th.dir.write("OUT/00640005.CLO", "^C:\\OUT\\00000004.Mo0\r\n");
  pollNode(ctx, 100, 5, "C:\\OUT");
  EXPECT_EQ(th.dir.read("OUT/00640005.CLO"), "^C:\\OUT\\00000004.Mo0\r\n");
  // A missing outbound directory makes no call: exit code 10, as for any
  // flow file that cannot be opened, and the reason on stderr.
  th.console.out.clear();
  try {
    pollNode(ctx, 100, 5, "C:\\NOWHERE");
    // This records the failure without leaving the test, so the output checks below still run.
    ADD_FAILURE() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 10);
  }
  // The line is printed before the flow file is opened, so it appears even when the poll fails.
  EXPECT_EQ(th.console.out, "Processing Request for Poll of System 100/5\n");
  // An assertion, because the next check reads element 0.
  ASSERT_EQ(th.console.errors.size(), 1u);
  EXPECT_NE(th.console.errors[0].find("C:\\NOWHERE\\00640005.CLO: No such file or directory"),
            std::string::npos) << th.console.errors[0];
}

}  // namespace
}  // namespace kq::mail::packtest
