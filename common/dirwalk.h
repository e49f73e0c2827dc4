#pragma once
// The board's download trees, walked the way its programs walk them: depth
// first, each directory before what it holds, the subdirectories of a
// directory in ascending byte order of their DOS names, names beginning with
// "." never entered. The board reads these trees under DOS, whose directory
// search returns upper-case 8.3 names; an entry whose host name DOS could
// not hold is one the board cannot open, so the walk leaves it out (a
// directory with everything under it) and says so to its visitor.
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace kq {

// True for a name DOS could hold, in any case: one to eight characters,
// optionally a dot and one to three more, none of them a blank, a control
// character or one of " * + , . / : ; < = > ? [ \ ] |.
bool isDosName(std::string_view name);

// A name fit for a diagnostic line: control characters (which could drive
// the terminal) shown as '?'.
std::string printableName(std::string_view name);

struct WalkedDirectory {
  // The directory as the walk was given it, then the names of the
  // subdirectories as they are spelt on disk, each followed by a backslash
  // ("C:\FILES\", "C:\FILES\games\").
  std::string dosPath;
  // The same directory on the host, ending with '/' (empty for the current
  // directory).
  std::string hostPath;
  int depth = 0;  // 0 for the directory the walk began with
  // Everything its search found ("*.*", every attribute) whose name DOS can
  // hold, or that is hidden (a "." followed by characters DOS takes), in
  // byte order of the host names.
  std::vector<DirEntry> entries;
  // Not None when the directory could not be searched (it is missing, or the
  // host refused to list it); the entries found before are kept.
  FileError error = FileError::None;
};

class WalkVisitor {
 public:
  enum class Skip {
    NotDosName,       // left out of the entries; a directory with all it holds
    LinkToDirectory,  // kept in the entries, never entered
  };
  virtual ~WalkVisitor() = default;
  // One directory, before any of its subdirectories; returns false to leave
  // its subdirectories unwalked.
  virtual bool directory(const WalkedDirectory& dir) = 0;
  virtual void skipped(const WalkedDirectory& /*in*/, const DirEntry& /*entry*/, Skip /*why*/) {}
};

// Walks the tree below `dosDirectory` (a directory path ending with a
// separator, a drive "C:", or empty for the current directory). Only the
// subdirectory names of the directories on the way down are held while the
// walk goes on; each directory's entries are let go once its visit is over.
void walkTree(FileSystem& fs, std::string_view dosDirectory, WalkVisitor& visitor);

// The directory part of a search pattern: up to and including its last
// '\' or '/', else its drive ("C:"), else empty.
std::string_view patternDirectory(std::string_view pattern);

}  // namespace kq
