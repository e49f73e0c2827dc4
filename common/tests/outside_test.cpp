/*
 * Tests the two ways of running something outside the program: a whole line through the command
 * processor, and a program by name with its tail. The fake process in TestHost records the calls
 * and supplies the results, so nothing is really started.
 */
#include "common/outside.h"

#include <gtest/gtest.h>

#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::TestHost;

TEST(RunThroughCommandProcessor, RunsLinesUpTo127Characters) {
  struct Case {
    std::size_t length;
    int result;
    std::size_t shellCalls;
  } cases[] = {{10, 3, 1}, {127, 0, 1}, {128, -1, 0}, {300, -1, 0}};
  // For the refused lengths the prepared answer is -1 too, so it is the count of shell calls that
  // tells a refusal from a run.
  for (const Case& c : cases) {
    TestHost t;
    int shellResult = c.result;  // what the command processor answers when it runs
    t.process.onShell = [shellResult](const CommandLine&) { return shellResult; };
    // "ARC x " is six characters long, and the p's fill up the rest.
    std::string text = "ARC x " + std::string(c.length - 6, 'p');
    CommandLine line;
    line.op(text);
    ASSERT_EQ(line.text().size(), c.length);
    EXPECT_EQ(runThroughCommandProcessor(t.host(), line), c.result) << c.length;
    ASSERT_EQ(t.process.shellCalls.size(), c.shellCalls) << c.length;
    if (c.shellCalls) {
      EXPECT_EQ(t.process.shellCalls[0].text, text);
    }
    // A refused line is told on stderr only; standard output stays clean.
    EXPECT_EQ(t.console.errors.size(), c.shellCalls ? 0u : 1u) << c.length;
    EXPECT_EQ(t.console.out, "");
  }
}

TEST(RunThroughCommandProcessor, CountsOutsideTextToo) {
  TestHost t;
  CommandLine line;
  line.op("UNZIP -o ").outside("C:\\IN\\" + std::string(120, 'n') + ".MO0");
  // 9 characters from op() and 130 from outside() make 139, over the limit of 127.
  EXPECT_EQ(runThroughCommandProcessor(t.host(), line), -1);
  EXPECT_TRUE(t.process.shellCalls.empty());
}

TEST(StartProgram, PassesNameAndTailAndTheResult) {
  TestHost t;
  // An empty optional means the program could not be started, which keeps that apart from any exit
  // code.
  t.process.onProgram = [](std::string_view name, const CommandLine&) -> std::optional<int> {
    if (name == "MISSING") return std::nullopt;
    return 4;
  };
  CommandLine tail;
  tail.op(" -X ").outside("..\\FILE.ZIP");
  EXPECT_EQ(startProgram(t.host(), "MOVE", tail), 4);
  EXPECT_EQ(startProgram(t.host(), "MISSING", CommandLine()), std::nullopt);
  ASSERT_EQ(t.process.programCalls.size(), 2u);
  EXPECT_EQ(t.process.programCalls[0].name, "MOVE");
  EXPECT_EQ(t.process.programCalls[0].tail, " -X ..\\FILE.ZIP");
  EXPECT_TRUE(t.process.shellCalls.empty());
}

}  // namespace
}  // namespace kq
