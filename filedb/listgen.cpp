/*
 * Reads the configuration, then turns each download path in use into its own database file. run()
 * picks the paths, buildDatabase() splits each into a directory and a name pattern, and the tree
 * walk calls back into Lister, which writes records to the DatabaseFile and counts them. A failed
 * database is noted in Totals and the remaining paths are still tried; running out of memory ends
 * the whole run instead and removes all six databases.
 */
#include "filedb/listgen.h"

#include <array>
#include <new>

#include "common/config.h"
#include "common/dirwalk.h"
#include "common/format.h"
#include "common/lines.h"
#include "filedb/database.h"
#include "platform/exit.h"

namespace kq::filedb {

namespace {

constexpr int kPaths = 6;
constexpr int kDatabaseDirLine = 52;
constexpr int kNotBuiltExit = 4;
constexpr int kNoMemoryExit = 1;
constexpr int kUsageExit = 1;

constexpr const char* kHelp[] = {
    "LISTGEN creates a set of data for use by KQ-BBS.  These files are",
    "optional.  That is, KQ-BBS will function fine without them.  However,",
    "the data files constructed allow KQ-BBS to find downloadable files much",
    "more rapidly.  The data files generated are not editable at all.  If",
    "after creating the data files, you wish to add downloadable files to",
    "your system, it is necessary to rerun LISTGEN.  The LISTGEN program",
    "takes one argument, that being the name of a standard KQ-BBS configuration",
    "file, from which LISTGEN will obtain the paths to downloadable files.",
    "For example,  \"LISTGEN KQ-BBS.CFG",
};

// Where each download path comes from, and whether a missing backslash is
// added. Paths 1 and 2, 5 and 6 are taken as written: path 1 without its
// backslash searches the names beginning with it in the parent directory.
struct DownloadPath {
  // Counted from 1, as run() subtracts one before indexing the value lines.
  int line;
  bool addBackslash;
};
constexpr std::array<DownloadPath, kPaths> kDownloadPaths = {{
    {500, false}, {498, false}, {60, true}, {61, true}, {173, false}, {174, false}}};

bool endsWithSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

std::string withBackslash(std::string s) {
  if (!endsWithSeparator(s)) s += '\\';
  return s;
}

std::string databaseName(const std::string& dir, int n, const char* extension) {
  return format("%sFILES%d.%s", dir.c_str(), n, extension);
}

// Lists one download tree into its database file.
class Lister : public WalkVisitor {
 public:
  Lister(Host& host, DatabaseFile& out, std::string rootNames)
      : host_(host), out_(out), rootNames_(std::move(rootNames)) {}

  bool directory(const WalkedDirectory& dir) override {
    const std::string path = toUpper(dir.dosPath);
    // The record needs a closing zero byte, so 95 characters fit and 96 do not. Returning false
    // leaves the subtree out, which counts as one name left out however much it holds.
    if (path.size() >= kDirectoryRecord) {
      host_.console.error(format("listgen: %s is too long a path for the database; left out with "
                                 "everything under it", printableName(path).c_str()));
      ++leftOut_;
      return false;
    }
    // The record goes out before the error is looked at, so a directory that cannot be searched
    // still appears in the database, without files.
    out_.directoryRecord(path);
    host_.console.write("Building List for Path: " + path + "\n");
    if (dir.error != FileError::None) {
      host_.console.error(format("listgen: %s cannot be searched (%s); listed without its files",
                                 path.c_str(), describe(dir.error)));
    }
    for (const DirEntry& e : dir.entries) {
      // Subdirectories get their own call of directory(), so here they are passed over.
      if ((e.attributes & attr::kDirectory) != 0 || !wanted(dir, e)) continue;
      const std::string name = toUpper(e.name);
      if (name.size() >= kNameField) {
        leftOutLine(path, e.name, "too long a name for the database");
        continue;
      }
      out_.fileRecord(name, e);
      ++files_;
    }
    // Empties the batch now, since the next directory's record is written straight to the file and
    // would otherwise overtake these files.
    out_.endDirectory();
    return true;
  }

  void skipped(const WalkedDirectory& in, const DirEntry& e, Skip why) override {
    const bool directory = (e.attributes & attr::kDirectory) != 0;
    // Files the path's pattern would not have listed anyway are passed over in silence;
    // directories are reported whatever the pattern.
    if (!directory && !wanted(in, e)) return;
    const std::string path = toUpper(in.dosPath);
    // Links are reported but not added to leftOut_.
    if (why == Skip::LinkToDirectory) {
      host_.console.error(format("listgen: %s%s is a link to a directory; not followed",
                                 printableName(path).c_str(), printableName(e.name).c_str()));
      return;
    }
    leftOutLine(path, e.name,
                directory ? "not a DOS 8.3 name; left out with everything under it"
                          : "not a DOS 8.3 name");
  }

  uint32_t files() const { return files_; }
  uint32_t leftOut() const { return leftOut_; }

 private:
  // Below the top, every name is listed; at the top only those the download
  // path's own pattern matches ("C:\FILES" searches C:\FILES*.*).
  bool wanted(const WalkedDirectory& dir, const DirEntry& e) const {
    // With the pattern FILES*.* at C:\, FILESLST.TXT is listed and OTHER.TXT is not, while
    // C:\UTIL\U.EXE at depth 1 is listed whatever its name.
    return dir.depth > 0 || dosWildcardMatch(rootNames_, e.name);
  }

  void leftOutLine(const std::string& path, const std::string& name, const char* why) {
    host_.console.error(format("listgen: %s%s left out: %s", printableName(path).c_str(),
                               printableName(name).c_str(), why));
    ++leftOut_;
  }

  Host& host_;
  DatabaseFile& out_;
  std::string rootNames_;
  uint32_t files_ = 0;
  uint32_t leftOut_ = 0;
};

struct Totals {
  uint32_t files = 0;
  uint32_t leftOut = 0;
  bool allBuilt = true;
};

// Reports the failure and lets the caller go on with the next path; allBuilt turns the exit code
// into 4.
void cannotBuild(Host& host, const std::string& name, const std::string& why, Totals& totals) {
  host.console.print("Abort: Can't Open %s\n", name.c_str());
  host.console.error("listgen: " + why + "; the old " + name + " is left as it was");
  totals.allBuilt = false;
}

void buildDatabase(Host& host, const std::string& dbDir, int n, const std::string& downloadPath,
                   Totals& totals) {
  host.console.write("Building Directory Files...\n");
  const std::string name = databaseName(dbDir, n, "BBS");
  const std::string pattern = toUpper(downloadPath) + "*.*";
  const std::string_view dir = patternDirectory(pattern);
  if (dir.empty()) {
    // Its directory record would begin with a zero byte, which the board
    // takes for a file record.
    cannotBuild(host, name, "download path " + downloadPath + " names no directory", totals);
    return;
  }
  DatabaseFile out(host, name, databaseName(dbDir, n, "TMP"));
  if (FileError e = out.create(); e != FileError::None) {
    cannotBuild(host, name, databaseName(dbDir, n, "TMP") + " cannot be created (" + describe(e) + ")",
                totals);
    return;
  }
  Lister lister(host, out, pattern.substr(dir.size()));
  try {
    walkTree(host.fs, dir, lister);
    // Nothing replaces the old database before this call; an exception from the walk skips it and
    // the new file is dropped.
    out.commit();
  } catch (const DatabaseFailure& f) {
    cannotBuild(host, name, f.what, totals);
    return;
  }
  // Added only after a successful commit, so files of a failed database are not in the printed
  // total.
  totals.files += lister.files();
  totals.leftOut += lister.leftOut();
}

// No memory for the walk: no database is left, as none could be trusted.
[[noreturn]] void outOfMemory(Host& host, const std::string& dbDir) {
  host.console.clear();
  host.console.write("\n\aError - Unable to Complete Files List due to Insufficient Memory\n");
  host.console.write("Abort\n");
  // Goes through all six numbers, including paths reading NONE and databases finished earlier in
  // this run.
  for (int n = 1; n <= kPaths; ++n) {
    const std::string name = databaseName(dbDir, n, "BBS");
    host.fs.remove(name);
    host.console.print("%s Deleted\n", name.c_str());
  }
  host.console.flush();
  exitProgram(kNoMemoryExit);
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  host.console.write("KQ-BBS File Database Generator.  Version 3.2A\n");
  if (args.size() < 2) {
    for (const char* line : kHelp) host.console.print("%s\n", line);
    return kUsageExit;
  }
  const std::vector<std::string> lines =
      loadValueLines(host, args[1], kListgenValueLines, kListgenNotFoundExit);
  auto line = [&lines](int n) { return lines[static_cast<std::size_t>(n - 1)]; };
  const std::string dbDir = withBackslash(line(kDatabaseDirLine));

  Totals totals;
  try {
    for (int n = 1; n <= kPaths; ++n) {
      const DownloadPath& from = kDownloadPaths[static_cast<std::size_t>(n - 1)];
      std::string path = line(from.line);
      // An unused path keeps its old database, since buildDatabase() is not called for it.
      if (path.empty() || toUpper(path) == "NONE") continue;
      if (from.addBackslash) path = withBackslash(path);
      buildDatabase(host, dbDir, n, path, totals);
    }
  } catch (const std::bad_alloc&) {
    // By now unwinding has destroyed the DatabaseFile of the interrupted path, so its temporary
    // file is already gone.
    outOfMemory(host, dbDir);
  }

  host.console.clear();
  host.console.print("Directory files built.\nTotal downloadable files = %ld\n",
                     static_cast<long>(totals.files));
  if (totals.leftOut > 0) {
    host.console.error(format("listgen: %lu names left out that the board could not open (see above)",
                              static_cast<unsigned long>(totals.leftOut)));
  }
  // Names left out do not change the exit code.
  return totals.allBuilt ? 0 : kNotBuiltExit;
}

}  // namespace kq::filedb
