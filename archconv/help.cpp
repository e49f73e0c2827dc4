/*
 * Holds the fixed usage text and the way out for failures that show it. printHelp just prints and
 * returns, so its caller picks the exit code; failWithHelp puts a message above the same text and
 * does not come back.
 */
#include "archconv/help.h"

#include "platform/exit.h"

namespace kq::archconv {

void printHelp(Console& console) {
  static constexpr const char* kLines[] = {
      "KQFILCVT is used to convert files from one particular compression method",
      "to another, such as from ZIP to LZH, or ARC to ZOO, and so on.  The",
      "program depends on a file called KQFILCVT.DEF for most parameters.  See",
      "the KQ-BBS documentation for more information on that files contents.",
      "It operates on only one directory at a time, the DEFAULT or CURRENT",
      "directory.",
      "",
      "The syntax for invoking the program is as follows:",
      "   KQFILCVT option",
      "Where option is \"NONE\" to recompress without updating the UPLOADS.DSC file,",
      "                \"UPDATE\" when UPLOADS.DSC is to be processed, or",
      "                \"LABEL\" to add comments to ALL files in a given directory.",
  };
  for (const char* line : kLines) console.print("%s\n", line);
}

void failWithHelp(Console& console, std::string_view message) {
  console.clear();
  // Written as it stands: the message must bring its own line end, or the help text starts on its
  // last line.
  console.write(message);
  printHelp(console);
  console.flush();
  exitProgram(1);
}

}  // namespace kq::archconv
