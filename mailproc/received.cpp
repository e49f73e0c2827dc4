/*
 * Judges an entry by its link flag and attribute bits alone, without opening it; a null reason
 * means it is taken.
 */
#include "mailproc/received.h"

#include "common/format.h"

namespace kq::mail {

bool takeReceived(Console& out, const DirEntry& entry, const std::string& shown) {
  // Tested first, so a link that also carries the directory bit is reported as a link.
  const char* what = entry.link                             ? "a symbolic link"
                     : (entry.attributes & attr::kDirectory) ? "a directory"
                     : (entry.attributes & attr::kDevice)    ? "not a regular file"
                                                             : nullptr;
  if (what == nullptr) return true;
  out.error(format("kqmail: %s is %s; left as it is", shown.c_str(), what));
  return false;
}

}  // namespace kq::mail
