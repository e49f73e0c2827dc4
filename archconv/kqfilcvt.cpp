/*
 * Turns the command line into one run: it finds and reads the definitions, then either labels or
 * converts the current directory. Both failWithHelp calls end the program, so the code after them
 * has complete definitions.
 */
#include "archconv/kqfilcvt.h"

#include "archconv/convert.h"
#include "archconv/definitions.h"
#include "archconv/help.h"
#include "common/definitions_file.h"
#include "common/lines.h"

namespace kq::archconv {

int run(Host& host, const std::vector<std::string>& args) {
  host.console.clear();
  host.console.write("KQ-BBS File Update Program.  Version 3.1A\n");
  if (args.size() < 2) {
    printHelp(host.console);
    return 1;
  }
  const std::string mode = toUpper(args[1]);

  const DefinitionsFile file = locateDefinitions(host, definitionsPath(args[0]));
  // Reported before the file is read, so the note is out even when the reading fails.
  host.console.error(definitionsNote(host, "kqfilcvt", file));
  const DefsResult read = readDefinitions(host, file.path);
  // The help text starts on a line of its own.
  if (read.status == DefsStatus::Missing) failWithHelp(host.console, "Can't find KQFILCVT.DEF.\n");
  if (read.status == DefsStatus::Incomplete) failWithHelp(host.console, "Error Reading KQFILCVT.DEF\n");

  // Converter keeps a reference to read.defs, so read must outlive it.
  Converter converter{host, read.defs, mode == "UPDATE"};
  if (mode == "LABEL") {
    addComments(converter);
  } else {
    convertDirectory(converter, 1);
  }
  return 0;
}

}  // namespace kq::archconv
