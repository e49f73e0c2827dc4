#pragma once
// Where a program finds its own definitions file (KQMAIL.DEF, KQFILCVT.DEF).
// The file lives beside the program file, as on the board's machine. An
// installed program sits in a system directory (/usr/bin) that a sysop does
// not write, so when nothing is beside it the program looks in the directory
// named by KQ_DEF_DIR and then in the system's directory (/etc/kq-suite/,
// where the package installs commented samples).
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace kq {

struct DefinitionsFile {
  // The file to read: the first place that holds it, else the one beside
  // the program (whose open then fails as a missing file does).
  std::string path;
  bool found = false;
  // Every place looked at, in order.
  std::vector<std::string> places;
};

// Looks for the file `besideProgram` names (built by the program's own rule
// from its path), then for the same file name in $KQ_DEF_DIR and in the
// host's definitions directory. Only a file counts, not a directory.
DefinitionsFile locateDefinitions(Host& host, std::string_view besideProgram);

// The diagnostic line for standard error: which file was read, or where none
// was found, for a program named `program` ("kqmail").
std::string definitionsNote(Host& host, std::string_view program, const DefinitionsFile& file);

}  // namespace kq
