#include "mailproc/install.h"

#include "mailproc/received.h"

#include <vector>

#include "common/crc32.h"
#include "common/format.h"
#include "common/lines.h"
#include "common/section.h"

namespace kq::mail {
namespace {

constexpr std::size_t kCopyChunk = 65536;
// A listing is copied in fgets pieces of at most 149 characters.
constexpr std::size_t kListingPiece = 150;
const char* const kIndent = "                        ";  // 24 blanks, under "Uploaded"


DosStamp stampOf(const DateTime& t) {
  DosStamp s;
  s.time = static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  s.date = static_cast<uint16_t>((t.year - 1980) << 9 | (t.month + 1) << 5 | t.day);
  return s;
}

// The last component of a DOS path.
std::string baseName(const std::string& path) {
  auto at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Copies the source into `temp`, puts the data on disk and gives the copy the
// source's stamp; on any failure the temp is removed and the error (with the
// file it came from) returned.
FileError copyToTemp(Host& host, const std::string& source, const std::string& temp,
                     std::string& failedFile) {
  failedFile = source;
  auto in = host.fs.open(source, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!in) return in.error;
  failedFile = temp;
  auto out = host.fs.open(temp, {Access::Write, Share::DenyNone, Disposition::CreateTruncate});
  if (!out) return out.error;
  std::vector<char> chunk(kCopyChunk);
  FileError why;
  for (;;) {
    int64_t n = in.file->read(chunk.data(), chunk.size());
    if (n < 0) {
      why = in.file->error();
      failedFile = source;
    }
    if (n <= 0) break;
    if (!out.file->write(chunk.data(), static_cast<std::size_t>(n))) {
      why = out.file->error();
      break;
    }
  }
  auto stamp = in.file->stamp();
  if (why == FileError::None && !out.file->sync()) why = out.file->error();
  if (!out.file->close() && why == FileError::None) why = out.file->error();
  if (why == FileError::None && stamp) host.fs.setStamp(temp, *stamp);
  if (why != FileError::None) host.fs.remove(temp);
  return why;
}

void printFormatError(Console& console) {
  console.write(
      "Improperly Formatted Directory File Encountered. You Must Place\n"
      "a Colon (\":\") in the first column of the line immediately\n"
      "Following the Header Area and Before the File Descriptions.\n"
      "File Description has NOT been installed!  Install Abort.\n");
}

// Puts the new entry right after the listing's separator line (its first
// line with a colon). The listing is rebuilt in "%s%s.TMP" and put in its
// place in one step, so the board never finds it half written or missing.
// False only when there is no separator line.
bool updateListing(MailContext& ctx, const std::string& listingName, const TicRecord& record) {
  Host& host = ctx.host;
  const std::string listing = ctx.config.listingPath + listingName;
  const std::string temp = format("%s%s.TMP", ctx.config.listingPath.c_str(), listingName.c_str());
  auto notUpdated = [&] {
    host.console.print("Problem updating %s - File Not Updated", listing.c_str());
    return true;
  };

  auto in = host.fs.open(listing, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!in) return notUpdated();
  auto out = host.fs.open(temp, {Access::Write, Share::DenyNone, Disposition::CreateTruncate});
  if (!out) return notUpdated();
  host.console.print("Processing file %s\n", listing.c_str());

  FileError why;
  auto wrote = [&](bool ok, File& f) {
    if (!ok && why == FileError::None) why = f.error();
  };
  std::string piece;
  bool separator = false;
  while (readLine(*in.file, kListingPiece, piece)) {
    wrote(out.file->write(piece), *out.file);
    if (piece.find(':') != std::string::npos) {
      separator = true;
      break;
    }
  }
  if (!separator) {
    printFormatError(host.console);
    out.file->close();
    in.file->close();
    return false;
  }

  wrote(out.file->write(listingEntry(record, host.clock.localNow())), *out.file);
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    int64_t n = in.file->read(chunk.data(), chunk.size());
    if (n < 0) {
      host.console.error(format("kqmail: could not read %s (%s); it is left as it was",
                                listing.c_str(), describe(in.file->error())));
      out.file->close();
      host.fs.remove(temp);
      return notUpdated();
    }
    if (n == 0) break;
    wrote(out.file->write(chunk.data(), static_cast<std::size_t>(n)), *out.file);
  }
  in.file->close();
  wrote(out.file->sync(), *out.file);
  wrote(out.file->close(), *out.file);
  if (why != FileError::None) {
    host.console.error(format("kqmail: could not write %s (%s); %s left as it was", temp.c_str(),
                              describe(why), listing.c_str()));
    host.fs.remove(temp);
    return notUpdated();
  }
  if (FileError e = host.fs.replace(temp, listing); e != FileError::None) {
    host.console.error(format("kqmail: could not put %s in place of %s: %s", temp.c_str(),
                              listing.c_str(), describe(e)));
    host.fs.remove(temp);
    return notUpdated();
  }
  // The new listing is on disk; its name is once the directory is.
  if (FileError e = syncDirOf(host.fs, listing); e != FileError::None)
    host.console.error(format("kqmail: could not sync the directory of %s: %s", listing.c_str(),
                              describe(e)));
  return true;
}

// A CRC line that is present must match the file, or the file is not
// installed: a damaged or substituted file never reaches a file area.
bool crcMatches(MailContext& ctx, const std::string& path, const TicRecord& record) {
  if (!record.crcGiven) return true;
  if (!record.crc) {
    ctx.host.console.error(format("kqmail: %s: the CRC line of its TIC file is not a CRC-32; "
                                  "not installed", record.fileName.c_str()));
    return false;
  }
  auto crc = fileCrc32(ctx.host, path);
  if (!crc) {
    ctx.host.console.error(format("kqmail: %s: cannot be read for its CRC; not installed",
                                  record.fileName.c_str()));
    return false;
  }
  if (*crc != *record.crc) {
    ctx.host.console.error(format("kqmail: %s: CRC-32 %08X does not match %08X of its TIC file; "
                                  "not installed", record.fileName.c_str(), *crc, *record.crc));
    return false;
  }
  return true;
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  if (!isSingleComponent(name) || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == ':' || c == '\\' || c == '/' || c == '*' || c == '?') return false;
  }
  return true;
}

uint32_t sizeInKilobytes(uint64_t bytes) {
  if (bytes < 1024) bytes = 1024;
  return static_cast<uint32_t>(bytes / 1024);
}

std::string listingEntry(const TicRecord& record, const DateTime& now) {
  std::string entry = format("   %-12.12s  %3luK   Uploaded %23.23s\r\n", record.fileName.c_str(),
                             static_cast<unsigned long>(sizeInKilobytes(record.fileSize)),
                             entryTimeText(now).c_str());
  for (const std::string& line : record.description) {
    if (!line.empty()) entry += kIndent + line + "\r\n";
  }
  entry += std::string(kIndent) + "Received From " + record.origin + "\r\n";
  entry += "\r\n";
  return entry;
}

std::optional<uint32_t> fileCrc32(Host& host, const std::string& path) {
  auto in = host.fs.open(path, {Access::Read, Share::DenyNone, Disposition::OpenExisting});
  if (!in) return std::nullopt;
  std::vector<char> chunk(kCopyChunk);
  uint32_t crc = 0;
  for (;;) {
    int64_t n = in.file->read(chunk.data(), chunk.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    crc = crc32(std::string_view(chunk.data(), static_cast<std::size_t>(n)), crc);
  }
  return crc;
}

int moveFile(Host& host, const std::string& source, const std::string& targetDir) {
  // The words of a command tail carry no trailing blanks; a PATH line of
  // KQMAIL.DEF keeps them.
  std::string dir = targetDir;
  while (!dir.empty() && dir.back() == ' ') dir.pop_back();
  const std::string target = dir + "\\" + baseName(source);
  auto from = host.fs.hostPath(source);
  auto to = host.fs.hostPath(target);
  if (!from || !to) return 1;
  if (*from == *to) return 0;  // already where it belongs
  // Both directories synced after a rename, so that a power cut leaves the
  // file in one of them, never in neither.
  auto syncBoth = [&] {
    for (const std::string* path : {&target, &source})
      if (FileError e = syncDirOf(host.fs, *path); e != FileError::None)
        host.console.error(format("kqmail: could not sync the directory of %s: %s",
                                  path->c_str(), describe(e)));
  };
  // Same file system: one rename that replaces an older file of the name.
  FileError renamed = host.fs.replace(source, target);
  if (renamed == FileError::None) {
    syncBoth();
    return 0;
  }
  auto info = host.fs.stat(source);
  if (!info || info->directory) {
    host.console.error(format("kqmail: cannot move %s: %s", source.c_str(), describe(renamed)));
    return 1;
  }
  // Another file system: the copy is finished and on disk under a temporary
  // name before it takes the target's place, and only then is the source
  // removed.
  const std::string temp = target + ".$$$";
  std::string failedFile;
  if (FileError e = copyToTemp(host, source, temp, failedFile); e != FileError::None) {
    host.console.error(format("kqmail: cannot copy %s into %s: %s: %s", source.c_str(), dir.c_str(),
                              failedFile.c_str(), describe(e)));
    return 1;
  }
  if (FileError e = host.fs.replace(temp, target); e != FileError::None) {
    host.console.error(format("kqmail: cannot put %s in place: %s", target.c_str(), describe(e)));
    host.fs.remove(temp);
    return 1;
  }
  // The copy and its name are on disk before the source goes.
  if (FileError e = syncDirOf(host.fs, target); e != FileError::None) {
    host.console.error(format("kqmail: cannot sync the directory of %s: %s; %s is kept",
                              target.c_str(), describe(e), source.c_str()));
    return 0;
  }
  if (FileError e = host.fs.remove(source); e != FileError::None) {
    host.console.error(format("kqmail: %s is installed but could not be removed: %s",
                              source.c_str(), describe(e)));
  }
  syncDirOf(host.fs, source);
  return 0;
}

bool installFile(MailContext& ctx, const std::string& inboundPrefix, TicRecord& record,
                 const std::string& listingName, const std::string& targetDir) {
  Host& host = ctx.host;
  const std::string source = inboundPrefix + record.fileName;
  // Found as the directory search finds it, and taken only as a regular
  // file: a link received under the name would put whatever it points to
  // into the file area.
  std::vector<DirEntry> found;
  if (isPlainFileName(record.fileName)) found = host.fs.find(source, kInboundSearch);
  std::optional<FileInfo> info;
  if (!found.empty() && takeReceived(host.console, found.front(), source)) info = host.fs.stat(source);
  if (!info || info->directory) {
    host.console.print("File %s Could not be Found!\n", record.fileName.c_str());
    return false;
  }
  record.fileSize = info->size;
  if (!crcMatches(ctx, source, record)) return false;

  host.fs.setStamp(source, stampOf(host.clock.localNow()));  // skipped when it cannot be opened
  if (moveFile(host, source, targetDir) != 0) {
    host.console.print("Unable to MOVE File-Is the MOVE program in this directory?\n");
    return false;
  }
  host.console.print("File %s Moved to directory %s\n", record.fileName.c_str(),
                     targetDir.c_str());
  return updateListing(ctx, listingName, record);
}

}  // namespace kq::mail
