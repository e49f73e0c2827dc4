#pragma once
// Puts another file descriptor in the place of standard input or output for
// the life of the object, so the real console can be driven by a test.
#include <unistd.h>

#include <cstdio>

namespace kq::testing {

class FdSwap {
 public:
  FdSwap(int target, int replacement) : target_(target) {
    std::fflush(nullptr);
    saved_ = ::dup(target);
    ::dup2(replacement, target);
  }
  ~FdSwap() {
    std::fflush(nullptr);
    ::dup2(saved_, target_);
    ::close(saved_);
  }
  FdSwap(const FdSwap&) = delete;
  FdSwap& operator=(const FdSwap&) = delete;

 private:
  int target_;
  int saved_;
};

}  // namespace kq::testing
