// The README's example on a copy of the sample board, by the real program.
#include <gtest/gtest.h>

#include "tools/tests/tool_run.h"

namespace {

TEST(SampleBoardDoorInfo, WriteAsTheReadmeShows) {
  kq::tools::testing::SampleBoardCopy board;
  ASSERT_TRUE(board.copied());
  const auto r = board.run("doorinfo/kqusrinf", "'C:\\KQINFO02.INF' 'C:\\USERINFO.TXT'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(kq::tools::testing::readFile(board / "USERINFO.TXT"), "ANN LEE\r\n2400\r\n8\r\n2700\r\n1\r\n");
}

}  // namespace
