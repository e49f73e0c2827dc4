#include "repacker/copy_pass.h"

#include <algorithm>

#include "common/format.h"
#include "common/section.h"
#include "repacker/file_ops.h"
#include "repacker/rewrite.h"

namespace kq::repack {
namespace {

bool dropped(Pass& pass, const MessageHeader& header, std::string_view firstPiece) {
  if (header.deleted()) return true;
  if (!header.flagged()) return false;
  switch (pass.mode) {
    case DeletionMode::Automatic:
      return true;
    case DeletionMode::Interactive:
      return pass.question.drop(header, firstPiece, pass.section);
    case DeletionMode::DeletedOnly:
      break;
  }
  return false;
}

void note(Pass& pass, const std::string& inName, const std::string& text) {
  pass.host.console.error(format("kqrepack: %s: %s", inName.c_str(), text.c_str()));
}

// Bytes [from, to) of the section, which the copy leaves out, into a side
// file; when that cannot be done the section is left as it was.
void keepLeftOut(Pass& pass, File& in, const std::string& inName, int64_t from, int64_t to) {
  std::string side;
  FileError e = keepInSideFile(pass.host, in, inName, from, to, side);
  pass.mt.yield();
  if (e != FileError::None) fileFailure(pass.host, "keeping what the copy left out in " + side, e);
  ++pass.keptAside;
  note(pass, inName,
       format("the %lld bytes from offset %lld on are not copied; they are kept in %s",
              static_cast<long long>(to - from), static_cast<long long>(from), side.c_str()));
}

}  // namespace

CopyResult copyPass(Pass& pass, File& inFile, const std::string& inName, int64_t from,
                    int32_t highest, File& outFile, const std::string& outName) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  FileOps out(pass.host, pass.mt, outFile, outName);
  CopyResult result;
  // The section file is held exclusively, so its length stays put; every
  // read is kept inside it.
  const int64_t length = in.length();
  int64_t pos = from;
  int64_t outPos = kFirstMessageOffset;
  bool aboveHighest = false;
  in.seek(pos);
  out.seek(outPos);

  if (highest == 0) {
    // A section whose header gives no highest number keeps nothing; any
    // message in it lies above that number.
    aboveHighest = pos < length;
  }
  int64_t stoppedAt = highest == 0 ? pos : length;
  while (highest != 0 && pos < length) {
    MessageHeader header;
    stoppedAt = pos;
    std::size_t got = in.read(header.bytes.data(), kMessageHeaderSize);
    if (got < kMessageHeaderSize) {
      note(pass, inName,
           format("the last %zu bytes at offset %lld are not a whole message header and were "
                  "left out",
                  got, static_cast<long long>(pos)));
      break;
    }
    pos += static_cast<int64_t>(kMessageHeaderSize);
    const int32_t number = header.number();
    if (number > highest) {
      aboveHighest = true;
      break;
    }
    const int64_t bodyLength = header.bodyLength();
    const bool whole = pos + bodyLength <= length;
    std::size_t first = static_cast<std::size_t>(
        std::min<int64_t>({bodyLength, static_cast<int64_t>(kBodyPiece), length - pos}));
    in.read(pass.body.data(), first);
    pass.host.console.print("Processing Message %ld\r", static_cast<long>(number));
    if (!whole) {
      note(pass, inName,
           format("message %ld has a body of %lld bytes but the file ends after %lld; it was "
                  "left out",
                  static_cast<long>(number), static_cast<long long>(bodyLength),
                  static_cast<long long>(length - pos)));
      break;
    }
    if (dropped(pass, header, std::string_view(pass.body.data(), first))) {
      if (static_cast<int64_t>(first) < bodyLength) in.seek(pos + bodyLength);
    } else {
      header.setNextOffset(static_cast<int32_t>(outPos + kMessageHeaderSize + bodyLength));
      out.write(header.bytes.data(), kMessageHeaderSize);
      out.write(pass.body.data(), first);
      for (int64_t left = bodyLength - static_cast<int64_t>(first); left > 0;) {
        std::size_t piece = static_cast<std::size_t>(std::min<int64_t>(left, kBodyPiece));
        in.read(pass.body.data(), piece);
        out.write(pass.body.data(), piece);
        left -= static_cast<int64_t>(piece);
      }
      outPos += static_cast<int64_t>(kMessageHeaderSize) + bodyLength;
      ++result.written;
      result.highest = std::max(result.highest, number);
    }
    pos += bodyLength;
    stoppedAt = pos;
    if (number >= highest) {
      if (pos < length) {
        note(pass, inName,
             format("%lld bytes after message %ld, the highest, were left out",
                    static_cast<long long>(length - pos), static_cast<long>(number)));
      }
      break;
    }
  }

  // Where the copy stopped: what lies from there to the end is kept.
  if (stoppedAt < length) keepLeftOut(pass, inFile, inName, stoppedAt, length);

  if (aboveHighest && length > static_cast<int64_t>(kSectionHeaderSize)) {
    pass.host.console.write("\aError encountered in file format\n");
    pass.host.console.print("\aMessages Newer than %ld have been discarded!\n",
                            static_cast<long>(result.highest));
  }
  out.seek(0);
  if (!writeSectionHeader(outFile, SectionHeader{result.highest, result.written})) {
    fileFailure(pass.host, "writing " + outName, outFile.error());
  }
  pass.mt.yield();
  pass.host.console.write("\n");
  return result;
}

}  // namespace kq::repack
