#include "archconv/convert.h"

#include "archconv/help.h"
#include "archconv/resume.h"
#include "archconv/uploads.h"
#include "common/fatal.h"
#include "common/format.h"
#include "common/lines.h"
#include "common/outside.h"
#include "platform/tree.h"

namespace kq::archconv {
namespace {

constexpr uint8_t kSearch = attr::kReadOnly | attr::kHidden | attr::kSystem;
constexpr const char* kWeird = "Weird Error here... Aborting.\n";

[[noreturn]] void failRunning(Converter& c, const std::string& program, const char* step) {
  fatal(c.host.console, format("Failure running %s for %s - Abort", program.c_str(), step), 1);
}

// A diagnostic line that the fixed texts do not have.
void diagnose(Converter& c, const std::string& line) { c.host.console.error("kqfilcvt: " + line); }

[[noreturn]] void failQuietly(Converter& c, const std::string& line) {
  diagnose(c, line);
  c.host.console.flush();
  exitProgram(1);
}

// The archives of the directory that an extension's search finds. A host
// name holding a backslash or a colon cannot be named by a DOS path (the
// backslash would part it, "C:X.LZH" is X.LZH at the drive's root), so it is
// passed over rather than taken for another file.
std::vector<DirEntry> findArchives(Converter& c, const std::string& extension) {
  std::vector<DirEntry> found = c.host.fs.find("*." + extension, kSearch);
  std::erase_if(found, [&](const DirEntry& e) {
    if (e.name.find_first_of("\\:") == std::string::npos) return false;
    diagnose(c, "\"" + e.name + "\" cannot be named by a DOS path; passed over");
    return true;
  });
  return found;
}

// Opens an archive for its stamp; the run ends when it cannot.
DosStamp stampOf(Converter& c, const std::string& name) {
  OpenResult opened = c.host.fs.open(name, OpenMode{Access::Read});
  std::optional<DosStamp> stamp = opened ? opened.file->stamp() : std::nullopt;
  if (!stamp) fatal(c.host.console, kWeird, 1);
  return *stamp;
}

std::string baseName(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isFile(Converter& c, const std::string& name) {
  auto info = c.host.fs.stat(name);
  return info && !info->directory;
}

// "%s %s %s <%s": the comment program with its options, the archive's name
// and the comment text on standard input. The name comes from the
// directory, so it reaches the command processor quoted.
void comment(Converter& c, const std::string& name) {
  CommandLine line;
  line.op(c.defs.commentProgram + " " + c.defs.commentOptions + " ")
      .outside(name)
      .op(" <" + c.defs.commentText);
  if (runThroughCommandProcessor(c.host, line) != 0) failRunning(c, c.defs.commentProgram, "comment");
}

void restoreStamp(Converter& c, const std::string& name, DosStamp stamp) {
  OpenResult opened = c.host.fs.open(name, OpenMode{Access::Read});
  if (!opened || !opened.file->setStamp(stamp) || !opened.file->close())
    fatal(c.host.console, kWeird, 1);
}

void updateRecord(Converter& c, const PendingArchive& p) {
  c.host.console.print("\nUpdating Upload Description for %s\n", p.newName.c_str());
  const std::string path = c.defs.uploadPrefix + "UPLOADS.DSC";
  std::optional<uint64_t> size;
  if (OpenResult opened = c.host.fs.open(p.newName, OpenMode{Access::Read}))
    size = static_cast<uint64_t>(opened.file->length());
  // The board keeps DOS names, which are upper case whatever the host's
  // spelling of the file.
  switch (updateUploadRecord(c.host, path, toUpper(p.oldName), toUpper(p.newName), size)) {
    case UploadUpdate::Updated:
    case UploadUpdate::NoRecord:
      return;
    case UploadUpdate::NameTooLong:
      diagnose(c, "the record of " + toUpper(p.oldName) + " is left as it is: " + toUpper(p.newName) +
                  " does not fit its name field");
      return;
    case UploadUpdate::Unopened:
      failWithHelp(c.host.console, format("Unable to Open %s\n", path.c_str()));
    case UploadUpdate::WriteFailed:
      failQuietly(c, path + " could not be written; the record of " + toUpper(p.oldName) +
                         " is done again by the next run");
  }
}

// The steps after the old archive is gone: comment (depth 1), upload
// record (UPDATE mode, depth 1) and the old stamp.
void finish(Converter& c, const PendingArchive& p, int depth) {
  if (depth == 1 && c.defs.comments()) comment(c, baseName(p.newName));
  if (p.update) updateRecord(c, p);
  restoreStamp(c, p.newName, p.stamp);
  if (depth == 1) removeNote(c.host);
}

// A new archive that is there and not empty; a recompress program that
// ended with 0 without making one (it found nothing to pack, the disk is
// full) must not cost the upload.
bool madeArchive(Converter& c, const std::string& name) {
  auto info = c.host.fs.stat(name);
  return info && !info->directory && info->size > 0;
}

// Takes back a new archive that did not come out whole, then ends.
[[noreturn]] void recompressFailed(Converter& c, const std::string& newName, int depth) {
  if (isFile(c, newName)) c.host.fs.remove(newName);
  if (depth == 1) removeNote(c.host);
  failRunning(c, c.defs.recompressProgram, "recompress");
}

void emptyTemp(Converter& c) {
  if (!emptyTree(c.host.fs, kTempDir))
    failQuietly(c, std::string("cannot empty ") + kTempDir + "; nothing more is converted");
}

// A file of the new name is another upload (FOO.ZIP beside FOO.ARC), which
// the conversion would replace, or take back when the packing fails.
bool newNameTaken(Converter& c, const std::string& name, const std::string& newName) {
  if (!c.host.fs.stat(newName)) return false;
  diagnose(c, name + " passed over: " + newName + " is another file, which its conversion would replace");
  return true;
}

void convertArchive(Converter& c, const SourceFormat& format, const std::string& name, int depth) {
  const DosStamp stamp = stampOf(c, name);
  const std::string base = baseName(name);
  const std::string newName = base + "." + c.defs.targetExtension;
  if (newNameTaken(c, name, newName)) return;
  const std::string here = c.host.fs.currentDir();
  emptyTemp(c);

  // Unpacked into the temporary directory: " %s ..\%s".
  if (c.host.fs.changeDir(kTempDir) != FileError::None)
    failQuietly(c, std::string("cannot enter ") + kTempDir);
  CommandLine unpack;
  unpack.op(" " + format.options + " ").op("..\\").outside(name);
  if (startProgram(c.host, format.program, unpack) != 0) failRunning(c, format.program, "decompress");
  // Links, devices and FIFOs carry no file of the upload, and a link would
  // be read through by the next archiver.
  for (const std::string& removed : removeSpecialEntries(c.host.fs, "."))
    diagnose(c, name + ": " + removed + " is no regular file; removed");
  convertDirectory(c, depth + 1);
  c.host.fs.changeDir(here);
  // Callers upload meanwhile: the name may have been taken while the
  // archive was unpacked.
  if (newNameTaken(c, name, newName)) {
    emptyTemp(c);
    return;
  }

  const PendingArchive pending{name, newName, stamp, c.update && depth == 1};
  if (depth == 1 && !writeNote(c.host, pending))
    failQuietly(c, std::string("cannot write ") + kResumeNote + "; nothing more is converted");
  // Packed again: " %s %s kqfilcvt.tmp\*.*".
  CommandLine pack;
  pack.op(" " + c.defs.recompressOptions + " ").outside(base).op(" kqfilcvt.tmp\\*.*");
  if (startProgram(c.host, c.defs.recompressProgram, pack) != 0 || !madeArchive(c, newName))
    recompressFailed(c, newName, depth);
  if (c.host.fs.remove(name) != FileError::None) {
    c.host.fs.remove(newName);
    if (depth == 1) removeNote(c.host);
    failQuietly(c, name + " cannot be deleted; it stays, unconverted");
  }
  finish(c, pending, depth);
  emptyTemp(c);
}

}  // namespace

void resumeEarlierRun(Converter& c) {
  NoteRead read = readNote(c.host);
  if (!read.present) return;
  if (!read.pending) {
    diagnose(c, std::string("an unreadable ") + kResumeNote + " is removed");
    removeNote(c.host);
    return;
  }
  const PendingArchive& p = *read.pending;
  if (isFile(c, p.oldName)) {
    // Stopped before the old archive was deleted: what the packing made is
    // ours and maybe cut short.
    diagnose(c, "an earlier run stopped while packing " + p.oldName + "; it is converted again");
    if (isFile(c, p.newName)) c.host.fs.remove(p.newName);
    removeNote(c.host);
  } else if (isFile(c, p.newName)) {
    diagnose(c, "an earlier run stopped after packing " + p.newName + "; its last steps are done now");
    finish(c, p, 1);
  } else {
    diagnose(c, "neither " + p.oldName + " nor " + p.newName + " of an earlier run is here");
    removeNote(c.host);
  }
}

void convertDirectory(Converter& c, int depth) {
  if (depth >= kDepthLimit) return;
  switch (c.host.fs.makeDir(kTempDir)) {
    case FileError::None:
      break;
    case FileError::Exists: {
      auto info = c.host.fs.stat(kTempDir);
      if (!info || !info->directory) {
        diagnose(c, std::string(kTempDir) + " is a file here; nothing in this directory is converted");
        return;
      }
      // Below the current directory every directory was made by unpacking
      // an archive: one of this name belongs to the archive.
      if (depth > 1) {
        diagnose(c, std::string("an archive holds its own ") + kTempDir +
                    "; the archives inside it are left as they are");
        return;
      }
      // Left by an earlier run that stopped: emptied, never mixed into the
      // next archive.
      emptyTemp(c);
      break;
    }
    default:
      diagnose(c, std::string("cannot make ") + kTempDir + "; nothing in this directory is converted");
      return;
  }
  // A run that stopped is finished first, with the temporary directory
  // ready for what the comment program writes meanwhile.
  if (depth == 1) resumeEarlierRun(c);
  const std::string here = c.host.fs.currentDir();
  for (const SourceFormat& format : c.defs.formats) {
    if (format.extension.empty() || format.extension == c.defs.targetExtension) continue;
    for (const DirEntry& archive : findArchives(c, format.extension))
      convertArchive(c, format, archive.name, depth);
  }
  c.host.fs.changeDir(here);
  if (c.host.fs.removeDir(kTempDir) != FileError::None)
    diagnose(c, std::string("cannot remove ") + kTempDir);
}

void addComments(Converter& c) {
  for (const DirEntry& archive : findArchives(c, c.defs.targetExtension)) {
    const DosStamp stamp = stampOf(c, archive.name);
    if (c.defs.comments()) comment(c, archive.name);
    restoreStamp(c, archive.name, stamp);
  }
}

}  // namespace kq::archconv
