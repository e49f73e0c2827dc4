/*
 * Fills in board specifications and builds the matching upload listing, returning everything as
 * values for the caller to write out. Fields not set here keep the defaults of BoardSpec.
 */
#include "tools/sample_board.h"

#include <vector>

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
  // NETMAIL takes one of the 80 sections a configuration can hold, so at most 79 areas are added;
  // zero or fewer areas leave NETMAIL alone.
  for (int i = 1; i <= areas && i < 80; ++i)
    b.sections.push_back({loadAreaTag(i) + " Benchmark area", 'E', 100, 1, "NN", 0});
  return b;
}

}  // namespace kq::tools

namespace kq::tools {
namespace {

// One 1195-byte record as the board writes it: name, uploader, size, three
// bytes the suite does not use, 20 description lines of 56 bytes.
std::string uploadRecord(const std::string& name, const std::string& uploader, uint32_t size,
                         const std::vector<std::string>& lines) {
  std::string r(1195, '\0');
  r.replace(0, name.size(), name);
  r.replace(14, uploader.size(), uploader);
  // Low byte first: 48213 is 0xBC55 and is stored as 55 BC 00 00.
  for (int i = 0; i < 4; ++i) r[68 + i] = static_cast<char>(size >> (8 * i));
  for (std::size_t i = 0; i < lines.size() && i < 20; ++i) r.replace(75 + 56 * i, lines[i].size(), lines[i]);
  return r;
}

}  // namespace

std::string sampleUploadText() {
  return "KQ TOOLS 1.0\r\n"
         "A handful of small tools for the sysop of a KQ-BBS board.\r\n"
         "Unpack them into a directory along the PATH.\r\n";
}

std::string sampleUploadRecords(uint32_t archiveSize) {
  return uploadRecord("UTILS.ARC", "Sue Sysop", archiveSize,
                      {"Tools for the sysop, an LZH inside an ARC", "Uploaded for the KQ_SUPPORT echo"}) +
         uploadRecord("KQBBS.ZIP", "Joe Caller", 48213, {"The board's newest release, since moved to C:\\FILES"});
}

}  // namespace kq::tools
