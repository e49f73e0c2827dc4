/*
 * Checks the command line and builds the Options the run works by. Each argument is matched in
 * turn: a mode goes into a set, a purge count is checked and stored at once, and an unknown
 * argument ends the program with the usage text. Conflicting modes are looked for only after the
 * loop, so a bad count or an unknown option is reported before them, wherever it stands.
 */
#include "repacker/options.h"

#include <set>

#include "common/fatal.h"
#include "common/format.h"
#include "platform/exit.h"

namespace kq::repack {
namespace {

// Each entry is printed with a newline added, so one that ends in its own leaves a blank line
// after it.
constexpr const char* kUsage[] = {
    "KQREPACK is used to repack messages for the KQ-BBS program.",
    "The program requires two arguments, and optionally, three.\n",
    "The first parameter is the full path and name of the KQ-BBS configuration",
    "file. Following this a flag must be specified indicating the type of run.",
    "The '-D' flag indicates that the program is to remove only messages",
    "which have actually been deleted. Messages FLAGGED for deletion will remain.",
    "The '-I' flag indicates that the program is to run interactively with",
    "the SYSOP. That is, the program will stop and ASK the sysop whether or",
    "not to really delete each message flagged for deletion or not.\n",
    "The '-A' flag indicates that the program is to automatically delete",
    "any messages flagged for deletion without asking the SYSOP.\n",
    "Either the '-I' or the '-A' option MUST be specified, However, an",
    "additional parameter may also be specified, '-Pxxxxx'. When this flag",
    "is specified, the total number of messages available in each section",
    "will be truncated to xxxxx messages. if for example, you specify '-P1000'",
    "only 1000 messages will be retained in each message file. Older messages",
    "and those flagged for deletion will be deleted first.",
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits up to the first non-digit; saturates instead of wrapping, so that a
// long run of digits cannot turn into a small or negative count.
int64_t leadingNumber(const std::string& text) {
  int64_t n = 0;
  for (char c : text) {
    if (!isDigit(c)) break;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n is at most INT32_MAX before the next multiplication and the
    // 64-bit product cannot overflow.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return n;
}

bool isPurgeOption(const std::string& arg) {
  // A digit must follow the letter: "-P" and "-Px" are unknown options, while "-P10x" passes and
  // counts 10.
  return arg.size() >= 3 && arg[0] == '-' && (arg[1] == 'P' || arg[1] == 'p') && isDigit(arg[2]);
}

}  // namespace

void showUsage(Console& console) {
  for (const char* line : kUsage) console.print("%s\n", line);
  exitProgram(1);
}

Options parseOptions(Console& console, const std::vector<std::string>& args) {
  Options options;
  // A set lets a mode be repeated: "-A -a" leaves one entry, "-A -D" leaves two and is refused.
  std::set<DeletionMode> modes;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-A" || arg == "-a") {
      modes.insert(DeletionMode::Automatic);
    } else if (arg == "-I" || arg == "-i") {
      modes.insert(DeletionMode::Interactive);
    } else if (arg == "-D" || arg == "-d") {
      modes.insert(DeletionMode::DeletedOnly);
    } else if (isPurgeOption(arg)) {
      std::string text = arg.substr(2);
      int64_t count = leadingNumber(text);
      console.print("KQREPACK: Purge invoked: %s Cutoff level is %ld\n", text.c_str(),
                    static_cast<long>(count));
      // Catches "-P0" and "-P000"; a stored 0 would read as no count given.
      if (count == 0) fatal(console, "KQREPACK: Attempted purge allows 0 messages - Abort.", 2);
      if (count > kMaxPurgeLevel) {
        console.error(format("kqrepack: a purge count above %d cannot be kept by a section's "
                             "16-bit purge level - Abort",
                             static_cast<int>(kMaxPurgeLevel)));
        exitProgram(1);
      }
      // With several -P options the last count holds, though each is printed and checked.
      options.purgeCount = static_cast<int32_t>(count);
    } else {
      showUsage(console);
    }
  }
  if (modes.size() > 1) {
    console.write("KQREPACK: You can specify only one of '-A', '-I' or '-D'");
    fatal(console, "  -  Abort.", 1);
  }
  if (!modes.empty()) options.mode = *modes.begin();
  return options;
}

}  // namespace kq::repack
