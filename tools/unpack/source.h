#pragma once
// An archive as the unpacker reads it: first the listing of every entry,
// with nothing written; then the data of the entries a mode took, each into
// its own file of the stage. One source per way of reading an archive.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/unpack/entry.h"
#include "tools/unpack/stage.h"

namespace kq::unpack {

enum class ArchiveType { Zip, Arc, Lzh, Zoo };

// The archive kind by its first bytes, as the mail processor tells them
// apart; nullopt for anything else.
std::optional<ArchiveType> sniffType(const std::string& path);

// Exit statuses shared by the sources and the run.
constexpr int kUsage = 2;
constexpr int kNoStage = 3;
constexpr int kNoArchiver = 4;
constexpr int kUnknownType = 5;
constexpr int kCannotPlace = 6;
constexpr int kNothingUsable = 7;
constexpr int kDamaged = 8;

class Source {
 public:
  virtual ~Source() = default;
  // Every entry in archive order. 0, or an exit status with `error` set.
  virtual int list(std::vector<Entry>& entries, std::string& error) = 0;
  // Stages the data of each entry whose `chosen` flag is set (the listing
  // is the one list() gave) as Stage::slot(index). 0, or an exit status
  // with `error` set; the stage is thrown away on failure.
  virtual int extract(const std::vector<Entry>& entries, const std::vector<bool>& chosen,
                      Stage& stage, std::string& error) = 0;
};

// ZIP and LZH through libarchive.
std::unique_ptr<Source> libarchiveSource(const std::string& path, ArchiveType type);
// ARC: the headers are read here; nomarch unpacks a copy that holds only the
// chosen entries, in a fresh directory of the stage.
std::unique_ptr<Source> arcSource(const std::string& path);
// ZOO: zoo unpacks into a fresh directory of the stage, which is then
// listed; nothing of it leaves the stage unless the mode takes it.
std::unique_ptr<Source> zooSource(const std::string& path, Stage& stage);

}  // namespace kq::unpack
