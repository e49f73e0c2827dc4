// The README's example on a copy of the sample board, by the real program.
#include <gtest/gtest.h>

#include "tools/tests/tool_run.h"

namespace {

TEST(SampleBoardUsers, ConvertAsTheReadmeShows) {
  kq::tools::testing::SampleBoardCopy board;
  ASSERT_TRUE(board.copied());
  const auto r = board.run("userconv/usrmigr", "'C:\\USERS.OLD' 'C:\\USERS.BBS'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("\nProcessing Record 0001 (Caller ANN LEE)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nNew File C:\\USERS.BBS has been Written\n"), std::string::npos);
  EXPECT_EQ(kq::tools::testing::readFile(board / "USERS.BBS").size(), 4u * 256);  // one of five unused
}

}  // namespace
