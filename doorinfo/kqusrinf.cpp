/*
 * Turns one board info file into the file a door program reads, in steps whose order matters.
 * run() checks the names, deletes the old output, reads the input into memory and closes it, and
 * creates the new output last. Errors return through failure(), which gives one line and exit code
 * 1.
 */
#include "doorinfo/kqusrinf.h"

#include "common/format.h"
#include "doorinfo/info_file.h"

namespace kq::usrinf {
namespace {

// Goes to standard output, while failure() reports as an error. The test compares this text byte
// for byte, so both change together.
void usage(Console& console) {
  console.write("KQUSRINF takes as input an KQINFOxx.INF file, reads it and outputs\n");
  console.write("a USERINFO.TXT file, the form of caller details read by a family of\n");
  console.write("door programs.  The specific program KQUSRINF was written to allow use of\n");
  console.write("those doors on KQ-BBS.  The program requires two inputs:  the first is\n");
  console.write("the name of the specific KQINFOxx.INF file to be converted, and the\n");
  console.write("second is the name of the file to be output.  Example:\n");
  console.write("\n     KQUSRINF KQINFO02.INF USERINFO.TXT\n");
}

int failure(Host& host, const std::string& line) {
  host.console.error("kqusrinf: " + line);
  return 1;
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  // args[0] is the program, so two names make three entries; further arguments are ignored.
  if (args.size() < 3) {
    usage(host.console);
    return 1;
  }
  const std::string& inName = args[1];
  const std::string& outName = args[2];
  // Deleting the output would delete the input it is made from.
  if (sameFile(host.fs, inName, outName)) {
    return failure(host, format("%s and %s are the same file; nothing is changed", inName.c_str(),
                                outName.c_str()));
  }
  // First of all, so that a door never reads an earlier caller's file.
  const FileError removed = host.fs.remove(outName);
  // NotFound is fine, since a first run has nothing to delete. Other errors end the run before the
  // input is opened.
  if (removed != FileError::None && removed != FileError::NotFound) {
    return failure(host, format("%s cannot be deleted: %s", outName.c_str(), describe(removed)));
  }

  OpenResult in = host.fs.open(inName, OpenMode{Access::Read});
  if (!in) return failure(host, format("%s cannot be opened: %s", inName.c_str(), describe(in.error)));
  const std::optional<InfoLines> lines = readInfoLines(*in.file);
  if (!lines) {
    return failure(host, format("reading %s failed: %s; no %s is written", inName.c_str(),
                                describe(in.file->error()), outName.c_str()));
  }
  in.file->close();

  OpenResult out = host.fs.open(outName, OpenMode{Access::Write, Share::DenyNone, Disposition::CreateTruncate});
  if (!out) return failure(host, format("%s cannot be created: %s", outName.c_str(), describe(out.error)));
  // A failing close() counts as a failed write too; after a failed write() it is not called.
  if (!out.file->write(userInfoText(*lines)) || !out.file->close()) {
    // The error is taken before reset() lets go of the file object that holds it.
    const FileError e = out.file->error();
    out.file.reset();
    host.fs.remove(outName);  // a part of the file would mislead the door
    return failure(host, format("writing %s failed: %s; it is removed", outName.c_str(), describe(e)));
  }
  return 0;
}

}  // namespace kq::usrinf
