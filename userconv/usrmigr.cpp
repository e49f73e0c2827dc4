#include "userconv/usrmigr.h"

#include "common/format.h"
#include "common/replacement.h"
#include "userconv/user_record.h"

namespace kq::usrmigr {
namespace {

constexpr const char* kWriteError = "Error writing to new file...  Abort";

void usage(Console& console) {
  console.write("Convert existing user file from old format to new format\n");
  console.write("Syntax: USRMIGR old_file_name new_file_name\n");
}

// The new file is written under this name beside its own and renamed into
// place when complete; a run that is killed leaves it behind, and the next
// run takes it over.
std::string tempName(const std::string& newName) { return newName + "$"; }

// A failure of the new file: the fixed message, the cause on stderr, and
// exit code 1; the temporary file goes and an existing new file stays.
int writeFailure(Host& host, const std::string& what, FileError e) {
  host.console.write(kWriteError);
  host.console.error(format("usrmigr: %s: %s; the new file is not written", what.c_str(), describe(e)));
  return 1;
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  Console& console = host.console;
  if (args.size() < 3) {
    usage(console);
    return 1;
  }
  const std::string& oldName = args[1];
  const std::string& newName = args[2];
  const std::string temp = tempName(newName);

  // Both names could be one file (spelt twice, or a link): the new file
  // would take the place of the only copy of the user file.
  if (sameFile(host.fs, oldName, newName) || sameFile(host.fs, oldName, temp)) {
    console.error(format("usrmigr: %s and %s are the same file; nothing is changed",
                         oldName.c_str(), newName.c_str()));
    return 1;
  }
  OpenResult old = host.fs.open(oldName, OpenMode{Access::Read});
  if (!old) {
    console.error(format("usrmigr: %s cannot be opened: %s", oldName.c_str(), describe(old.error)));
    return 1;
  }
  Replacement out(host, newName, temp, "usrmigr");
  if (FileError e = out.create(); e != FileError::None) {
    console.error(format("usrmigr: %s cannot be created: %s", temp.c_str(), describe(e)));
    return 1;
  }

  std::array<uint8_t, kOldRecordSize> record;
  for (int index = 0;; ++index) {
    const int64_t n = old.file->read(record.data(), record.size());
    if (n < 0) {
      console.error(format("usrmigr: reading %s failed: %s; the new file is not written",
                           oldName.c_str(), describe(old.file->error())));
      return 1;
    }
    if (n < static_cast<int64_t>(record.size())) break;  // a short last piece is no record
    // "%04.4d": the precision pads to four digits already, as "%04d" does.
    console.print("\nProcessing Record %04d ", index);
    const std::string caller = callerName(record);
    if (caller.empty()) {
      console.write("                       Empty Record Bypassed");
      continue;
    }
    console.print("(Caller %s)", caller.c_str());
    const NewRecord converted = convertRecord(record, host.clock);
    if (!out.file().write(converted.data(), converted.size()))
      return writeFailure(host, "writing " + temp, out.file().error());
  }
  old.file->close();
  if (FileError e = out.commit(); e != FileError::None)
    return writeFailure(host, "putting " + temp + " in the place of " + newName, e);
  console.print("\nNew File %s has been Written\n", newName.c_str());
  return 0;
}

}  // namespace kq::usrmigr
