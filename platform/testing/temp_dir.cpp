/*
 * Creates a uniquely named directory, reads and writes whole files below it, and deletes the tree
 * when the object goes. Reading and writing throw on failure, while the cleanup ignores errors.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/testing/test_host.h"

namespace kq::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string base = fs::temp_directory_path().string() + "/kqtest-XXXXXX";
  // mkdtemp() replaces the X's in place, so `base` holds the real name only afterwards.
  if (::mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot create " + base);
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests take write permission away; give it back so everything goes.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Changing permissions follows links, so a link is skipped to leave its target alone. The bits
    // are added before increment() enters the directory.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The form with an error code is used because a destructor must not throw.
  fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view relative, std::string_view bytes) const {
  fs::path file = *this / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(*this / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (*this / relative));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(std::string_view relative) const {
  std::error_code ec;
  // The status is that of a link itself, so a dangling link exists.
  return fs::symlink_status(*this / relative, ec).type() != fs::file_type::not_found &&
         !ec;
}

}  // namespace kq::testing
