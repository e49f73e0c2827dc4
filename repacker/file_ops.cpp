/*
 * Passes each call on to the wrapped file and turns a failure into a fileFailure call naming the
 * action and the file, so callers have only a short read to test for.
 */
#include "repacker/file_ops.h"

#include "repacker/rewrite.h"

namespace kq::repack {

std::size_t FileOps::read(void* buffer, std::size_t n) {
  auto* at = static_cast<char*>(buffer);
  std::size_t got = 0;
  // One read may give fewer bytes than asked for, so only a result of 0 counts as the end of the
  // file.
  while (got < n) {
    int64_t r = file_.read(at + got, n - got);
    mt_.yield();
    if (r < 0) fileFailure(host_, "reading " + name_, file_.error());
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void FileOps::write(const void* data, std::size_t n) {
  if (!file_.write(data, n)) fileFailure(host_, "writing " + name_, file_.error());
  mt_.yield();
}

void FileOps::seek(int64_t offset) {
  if (!file_.seek(offset)) fileFailure(host_, "seeking in " + name_, file_.error());
  mt_.yield();
}

int64_t FileOps::length() {
  int64_t n = file_.length();
  if (n < 0) fileFailure(host_, "reading the length of " + name_, file_.error());
  return n;
}

}  // namespace kq::repack
