#pragma once
// A section file and the temporary copy that takes its place. Both are held
// exclusively while the copy is written; the copy is put in the section's
// place by an atomic rename while the section is still held, so the board
// and the mail processor always find a whole section file, old or new.
#include <memory>
#include <string>

#include "common/multitasker.h"
#include "platform/host.h"

namespace kq::repack {

// A file operation on a section or temporary file failed: one line on
// stderr naming what failed and the host's reason, and exit code 1. The
// section is left as it was.
[[noreturn]] void fileFailure(Host& host, const std::string& what, FileError why);

class Rewrite {
 public:
  // Takes the open section file and creates the temporary file "%sSEC%02d.TMP"
  // empty, exclusively (waiting while another program holds it). When that
  // fails the section file is closed, "KQREPACK: Error Opening %s" is
  // printed and the program ends with exit code 1.
  Rewrite(Host& host, Multitasker& mt, std::string sectionName, std::string tempName,
          std::unique_ptr<File> section);
  // Without commit(): the temporary file is removed and the section file
  // closed unchanged.
  ~Rewrite();
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  File& section() { return *section_; }
  File& temp() { return *temp_; }
  const std::string& sectionName() const { return sectionName_; }
  const std::string& tempName() const { return tempName_; }

  // Puts the finished copy on stable storage, renames it over the section
  // file and closes both.
  void commit();

 private:
  Host& host_;
  Multitasker& mt_;
  std::string sectionName_, tempName_;
  std::unique_ptr<File> section_;
  std::unique_ptr<File> temp_;
  bool committed_ = false;
};

}  // namespace kq::repack
