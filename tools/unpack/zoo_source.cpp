// ZOO bundles: neither libarchive nor this program reads ZOO, so zoo
// unpacks the whole bundle into a fresh directory of the stage first, and
// the listing is what it left there, looked at without following any link.
// Only entries the mode takes leave the stage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/unpack/outside.h"
#include "tools/unpack/source.h"

namespace kq::unpack {
namespace {

Kind kindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? Kind::HardLink : Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISLNK(st.st_mode)) return Kind::SymbolicLink;
  return Kind::Device;
}

class ZooSource final : public Source {
 public:
  ZooSource(std::string path, Stage& stage) : path_(std::move(path)), out_(stage.path() + "/x") {}

  int list(std::vector<Entry>& entries, std::string& error) override {
    if (const int status = unpackIn(out_, {"zoo", "-extract", path_}, error)) return status;
    walk("", entries);
    return 0;
  }

  int extract(const std::vector<Entry>& entries, const std::vector<bool>& chosen, Stage& stage,
              std::string& error) override {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!chosen[i]) continue;
      const std::string from = out_ + "/" + entries[i].name;
      if (::renameat(AT_FDCWD, from.c_str(), stage.fd(), Stage::slot(i).c_str()) != 0) {
        error = "cannot take " + shown(entries[i].name) + " from zoo's directory";
        return kCannotPlace;
      }
    }
    return 0;
  }

 private:
  // Every entry below `out_`, depth first, with its path relative to it.
  void walk(const std::string& relative, std::vector<Entry>& entries) {
    const std::string dir = relative.empty() ? out_ : out_ + "/" + relative;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> below;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string path = relative.empty() ? name : relative + "/" + name;
      entries.push_back({path, kindOf(st), static_cast<uint64_t>(st.st_size)});
      if (S_ISDIR(st.st_mode)) below.push_back(path);
    }
    ::closedir(d);
    for (const std::string& sub : below) walk(sub, entries);
  }

  std::string path_;
  std::string out_;
};

}  // namespace

std::unique_ptr<Source> zooSource(const std::string& path, Stage& stage) {
  return std::make_unique<ZooSource>(path, stage);
}

}  // namespace kq::unpack
