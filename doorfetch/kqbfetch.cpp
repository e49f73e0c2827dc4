#include "doorfetch/kqbfetch.h"

#include <array>

#include "common/config.h"
#include "common/fatal.h"
#include "common/outside.h"
#include "doorfetch/answers.h"
#include "doorfetch/search.h"

namespace kq::doorfetch {

namespace {

constexpr int kUsageExit = 1;
constexpr int kNotFoundExit = 3;
constexpr int kNoParameterExit = 10;
constexpr std::size_t kFirstCommandWord = 3;

constexpr const char* kHelp[] = {
    "The KQ-BBS FIND FILE AND FEED program is used to search your",
    "BBS directories for a file the user wants. KQBFETCH will ask",
    "for a filename whenever it encounters the string '@@@' on the",
    "command line. It will also ask for a parameter when the string",
    "'!!!' is encontered. KQBFETCH will search your BBS download",
    "paths for filenames entered, and will exit if the file is not",
    "found. If the file is found, it's name will be substituted for",
    "'@@@' string, and the parameters entered will be substituted",
    "for '!!!' strings. The program specified will then be executed.",
    "The first parameter is expected to be the BBS configuration filename,",
    "the second parameter is to be the comm port, and the remainder of",
    "the line is the command to be executed if the file is found.",
    "For example, if you pass the program the line,",
    "              KQBFETCH KQ-BBS.CFG COM2: PKXARC /C @@@ !!!",
    "This program will first ask for a filename and if found, substitute",
    "the fully qualified path and name into the command line. It will ask",
    "for another parameter at the '!!!' position. Following this, it",
    "add to the command line '<COMn:' and '>COMn:', and then execute",
    "that command. COMn of course refers to the communications port you",
    "have specified. A minimum of FOUR arguments are required! (Config",
    "filename, port, name of program name to run, and '@@@') This is a",
    "DOOR batch file utility!",
};

// The configuration values searched as Drive 1 to Drive 4.
constexpr std::array<int, 4> kDriveValues = {4, 5, 60, 61};

void line(Host& host, const std::string& text) { host.console.write(text + "\r\n"); }

[[noreturn]] void end(Host& host, const std::string& message, int code) {
  fatal(host.console, message + "\r\n", code);
}

std::array<std::string, 4> readDrives(Host& host, const std::string& path) {
  OpenResult opened =
      host.fs.open(path, OpenMode{Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!opened) end(host, bfetch_config::kNotFound, bfetch_config::kNotFoundExit);
  SemicolonValueReader reader(*opened.file);
  std::array<std::string, 4> drives;
  std::string value;
  for (int n = 1; n <= bfetch_config::kValues; ++n) {
    if (!reader.next(value)) end(host, bfetch_config::kPrematureEnd, bfetch_config::kPrematureEndExit);
    for (std::size_t d = 0; d < kDriveValues.size(); ++d)
      if (kDriveValues[d] == n) drives[d] = value;
  }
  opened.file->close();
  return drives;
}

// The found path of a "@@@": the first file found serves every later one.
std::string fetchName(Host& host, AnswerReader& answers, const std::array<std::string, 4>& drives,
                      std::string& found) {
  host.console.write("Enter Filename:  ");
  std::optional<std::string> name = answers.read();
  if (!name) end(host, "File Not Found -", kNotFoundExit);
  if (plainFileName(*name)) {
    for (std::size_t d = 0; d < drives.size() && found.empty(); ++d) {
      if (drives[d].empty() || drives[d] == "NONE") continue;
      line(host, "Searching Drive " + std::to_string(d + 1) + "...");
      found = searchTree(host, drives[d], *name);
    }
  }
  if (found.empty()) end(host, "File Not Found -" + *name, kNotFoundExit);
  return found;
}

std::string fetchParameter(Host& host, AnswerReader& answers) {
  host.console.write("Enter Next Parameter:  ");
  std::optional<std::string> answer = answers.read();
  if (!answer || answer->empty() || answer->find_first_of("<>|") != std::string::npos)
    end(host, "ABORT - You must enter the parameter requested.", kNoParameterExit);
  return *answer;
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  if (args.size() < kFirstCommandWord + 1) {
    line(host, "KQ-BBS FIND FILE AND FEED UTILITY");
    line(host, "");
    for (const char* text : kHelp) line(host, text);
    return kUsageExit;
  }
  const std::array<std::string, 4> drives = readDrives(host, args[1]);
  const std::string& port = args[2];

  // The caller's answers and the found path are outside text: each reaches
  // the command processor as one quoted word, whatever it holds.
  AnswerReader answers(host.console);
  std::string found;
  CommandLine command;
  for (std::size_t i = kFirstCommandWord; i < args.size(); ++i) {
    if (args[i] == "!!!") {
      command.outside(fetchParameter(host, answers));
    } else if (args[i] == "@@@") {
      command.outside(fetchName(host, answers, drives, found));
    } else {
      command.op(args[i]);
    }
    command.op(" ");
  }
  command.op(">" + port + " <" + port);
  host.console.flush();
  return runThroughCommandProcessor(host, command);
}

}  // namespace kq::doorfetch
