#pragma once
// KQFILCVT run in-process over a real upload directory, with outside
// programs played by the test: archives of a made-up format that the fake
// UNPACK program unpacks into the current directory and the fake PACK
// program makes from "kqfilcvt.tmp\*.*", as the real archivers would.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"

namespace kq::archconv::testing {

using Members = std::map<std::string, std::string>;

// "KQFAKE\n", then per member its name, a line feed, its size, a line feed
// and its bytes.
std::string fakeArchive(const Members& members);
std::optional<Members> readFake(const std::string& bytes);

// One UPLOADS.DSC record: name, uploader, size and a description line.
std::string uploadRecord(const std::string& name, uint32_t size, const std::string& uploader = "Joe Caller",
                         const std::string& description = "A useful file");

// What each outside program was given.
struct Call {
  std::string program;
  std::string tail;  // the DOS command tail, or the command processor's line
  std::string dir;   // current directory, relative to the upload directory
};

class Converting : public ::testing::Test {
 protected:
  Converting();

  // The seven header lines and the source formats ARC, LZH and ZIP.
  static std::string standardDefs();
  void writeDefs(const std::string& text) { t.dir.write("bin/KQFILCVT.DEF", text); }
  // Runs kqfilcvt with the option (none when nullopt) in the upload directory.
  int run(std::optional<std::string> option);
  // Upload directory files, host side.
  void put(const std::string& name, const std::string& bytes) { t.dir.write("UP/" + name, bytes); }
  std::string get(const std::string& name) const { return t.dir.read("UP/" + name); }
  bool has(const std::string& name) const { return t.dir.exists("UP/" + name); }
  Members unpacked(const std::string& name) const;
  // The names in the upload directory, in byte order.
  std::vector<std::string> listing() const;
  void setStamp(const std::string& name, DosStamp stamp);
  DosStamp stampOf(const std::string& name);
  std::vector<std::string> programs() const;
  // Standard error without the line that names the definitions file read.
  std::vector<std::string> diagnostics() const;

  kq::testing::TestHost t;
  std::vector<Call> calls;
  // Results the fake programs give, by program name; a PACK that is told
  // `packNothing` ends with 0 and makes nothing.
  std::map<std::string, std::optional<int>> results;
  bool packNothing = false;
  bool packEmpty = false;
  // Runs inside UNPACK after it has unpacked (e.g. to leave a link).
  std::function<void()> afterUnpack;
  std::function<void()> beforePack;

 private:
  std::optional<int> unpack(const CommandLine& tail);
  std::optional<int> pack(const CommandLine& tail);
  std::string relativeCwd();
};

}  // namespace kq::archconv::testing
