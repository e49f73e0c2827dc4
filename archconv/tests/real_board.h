#pragma once
// The built kqfilcvt run for real over an upload directory, with the
// converter's wrappers and Debian's archivers along PATH. The scratch
// directory is drive C:; C:\UP holds the uploads, C:\BBS\UPLOADS.DSC their
// records, and KQFILCVT.DEF comes from C:\DEFS through KQ_DEF_DIR.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tools/tests/tool_run.h"

namespace kq::archconv::testing {

using kq::tools::testing::Ran;
using kq::tools::testing::readFile;
using kq::tools::testing::runIn;
using kq::tools::testing::Scratch;
using kq::tools::testing::shellQuote;
using kq::tools::testing::writeFile;

// ARC and LZH uploads to ZIP, with a comment, as the README shows it.
extern const char* const kToZip;

class RealBoard {
 public:
  RealBoard();
  std::string up(const std::string& name = "") const { return dir / ("UP/" + name); }
  void defs(const std::string& text) { writeFile(dir / "DEFS/KQFILCVT.DEF", text); }

  struct Result {
    int status = -1;
    std::string out, err;
  };
  Result run(const std::string& option);
  // Started in a process group of its own, so that a kill takes the
  // archivers it runs with it, as a crash of the machine would.
  pid_t start(const std::string& option);
  static int wait(pid_t pid);  // exit code, or 128 + signal
  Result output(int status) const;

  Scratch dir;
  // More variables for the runs ("KQ_COM1=...").
  std::vector<std::string> env;
};

// Every file an archive holds, the files of archives inside it in turn
// ("INNER.ZIP/FILE.TXT"), read back by the archivers themselves: name in
// upper case -> contents. An archive that cannot be read is one file
// "(unreadable)".
std::map<std::string, std::string> leaves(const std::string& archive);

}  // namespace kq::archconv::testing
