#include "tools/sample_board.h"

#include "tools/mail_load.h"

namespace kq::tools {

BoardSpec sampleBoard() {
  BoardSpec b;
  b.downloadPath3 = "C:\\FILES\\NEWFILES\\";
  b.sections = {
      {"NETMAIL Private net mail", 'N', 100, 1, "CN", 200},
      {"FIDONEWS The net's news", 'E', 100, 1, "NN", 500},
      {"KQ_SUPPORT KQ-BBS help", 'E', 100, 1, "NN", 500},
      {"LOCAL Chat among callers", 'L', 0, 0, "NN", 300},
  };
  return b;
}

BoardSpec loadBoard(const std::string& prefix, int areas) {
  BoardSpec b;
  b.sectionPrefix = prefix;
  b.sections.push_back({"NETMAIL", 'N', 100, 1, "NN", 0});
  for (int i = 1; i <= areas && i < 80; ++i)
    b.sections.push_back({loadAreaTag(i) + " Benchmark area", 'E', 100, 1, "NN", 0});
  return b;
}

}  // namespace kq::tools
