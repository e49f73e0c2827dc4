#pragma once
// Reads, writes and seeks on a section or temporary file as the repacker
// makes them: the multitasker gets the processor after each one, and a
// failure of the host (not the end of the file) ends the program with the
// section left as it was.
#include <cstdint>
#include <string>

#include "common/multitasker.h"
#include "platform/host.h"

namespace kq::repack {

class FileOps {
 public:
  FileOps(Host& host, Multitasker& mt, File& file, std::string name)
      : host_(host), mt_(mt), file_(file), name_(std::move(name)) {}

  // Reads up to n bytes; fewer only at the end of the file.
  std::size_t read(void* buffer, std::size_t n);
  void write(const void* data, std::size_t n);
  void seek(int64_t offset);
  int64_t length();
  const std::string& name() const { return name_; }

 private:
  Host& host_;
  Multitasker& mt_;
  File& file_;
  std::string name_;
};

}  // namespace kq::repack
