#pragma once
// The unpacker's working directory inside the current directory, and the
// last step: moving what was staged there into the current directory
// without ever replacing a file.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kq::unpack {

class Stage {
 public:
  // A fresh directory ".kqunpack-" and six random characters in the current
  // directory: no dot after the first character, so that one left behind by
  // a killed run matches none of the mail processor's patterns (*.MO*,
  // *.PKT, *.TIC, ...). nullptr, with `error` set, when it cannot be made.
  static std::unique_ptr<Stage> create(std::string& error);
  // Removes the directory and whatever is still in it (never through a
  // link).
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }  // absolute
  // The file that holds entry `index` once it is staged.
  static std::string slot(std::size_t index) { return std::to_string(index); }

  struct File {
    std::string slot;    // inside the stage
    std::string wanted;  // the name it came with
  };
  struct Placed {
    std::string wanted;
    std::string name;  // what it is called in the current directory
  };
  // Moves every file into the current directory under its own name or,
  // when that name is taken in any case, under a free name of eight hex
  // digits with the same extension. All or none: when one cannot be placed,
  // those placed before are taken back and `error` says why. The current
  // directory is listed once, however many files there are.
  bool place(const std::vector<File>& files, std::vector<Placed>& placed, std::string& error);

 private:
  Stage(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// The room left on the file system of the current directory, for the
// user; the largest number when it cannot be told.
unsigned long long freeRoom();

// True unless the file system of the current directory is known to have
// less room than `bytes` left.
bool roomFor(unsigned long long bytes);

}  // namespace kq::unpack
