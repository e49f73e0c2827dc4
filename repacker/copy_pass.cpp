#include "repacker/copy_pass.h"

#include <algorithm>

#include "common/format.h"
#include "common/section.h"
#include "repacker/entry_time.h"
#include "repacker/file_ops.h"
#include "repacker/rewrite.h"

namespace kq::repack {
namespace {

enum class Verdict { Keep, Drop, Ask };

// What the deletion mode makes of a message before any question.
Verdict verdictOn(const Pass& pass, const MessageHeader& header) {
  if (header.deleted()) return Verdict::Drop;
  if (!header.flagged()) return Verdict::Keep;
  switch (pass.mode) {
    case DeletionMode::Automatic:
      return Verdict::Drop;
    case DeletionMode::Interactive:
      // Once input has ended every flagged message is kept unasked.
      return pass.question.inputEnded() ? Verdict::Keep : Verdict::Ask;
    case DeletionMode::DeletedOnly:
      break;
  }
  return Verdict::Keep;
}

// Where and why a walk over the messages stopped.
struct WalkEnd {
  int64_t stoppedAt = 0;          // what lies from here to the end is not copied
  bool aboveHighest = false;      // at a message numbered above the highest
  int64_t shortHeader = -1;       // bytes of a header cut short, or -1
  bool bytesAfterHighest = false; // after the message holding the highest number
  int32_t highestMet = 0;         // that message's number
};

// The messages from the header at `from` on, in the order and up to the
// stop the copy pass keeps to. For each message whose number is not above
// `highest`, `met(header, bodyAt, whole)` is called with the file just after
// the header; it moves the file to bodyAt plus the body length (when the
// body is whole) and returns false to stop the walk there.
template <typename Met>
WalkEnd walkMessages(FileOps& in, int64_t length, int64_t from, int32_t highest, Met met) {
  WalkEnd end;
  int64_t pos = from;
  in.seek(pos);
  if (highest == 0) {
    // A section whose header gives no highest number keeps nothing; any
    // message in it lies above that number.
    end.aboveHighest = pos < length;
    end.stoppedAt = pos;
    return end;
  }
  end.stoppedAt = length;
  while (pos < length) {
    MessageHeader header;
    end.stoppedAt = pos;
    std::size_t got = in.read(header.bytes.data(), kMessageHeaderSize);
    if (got < kMessageHeaderSize) {
      end.shortHeader = static_cast<int64_t>(got);
      break;
    }
    pos += static_cast<int64_t>(kMessageHeaderSize);
    const int32_t number = header.number();
    if (number > highest) {
      end.aboveHighest = true;
      break;
    }
    const int64_t bodyLength = header.bodyLength();
    const bool whole = pos + bodyLength <= length;
    if (!met(header, pos, whole) || !whole) break;
    pos += bodyLength;
    end.stoppedAt = pos;
    if (number >= highest) {
      end.bytesAfterHighest = pos < length;
      end.highestMet = number;
      break;
    }
  }
  return end;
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
                    int32_t highest, File& outFile, const std::string& outName,
                    int32_t passOver) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  FileOps out(pass.host, pass.mt, outFile, outName);
  CopyResult result;
  int32_t kept = 0, keptHighest = 0;
  // The section file is held exclusively, so its length stays put; every
  // read is kept inside it.
  const int64_t length = in.length();
  int64_t outPos = kFirstMessageOffset;
  out.seek(outPos);

  auto met = [&](MessageHeader& header, int64_t pos, bool whole) {
    const int32_t number = header.number();
    const int64_t bodyLength = header.bodyLength();
    // Only what is there is read of a body cut short.
    const std::size_t first = static_cast<std::size_t>(
        std::min<int64_t>({bodyLength, static_cast<int64_t>(kBodyPiece), length - pos}));
    Verdict verdict = verdictOn(pass, header);
    bool firstRead = false;
    auto readFirst = [&] {
      if (!firstRead) in.read(pass.body.data(), first);
      firstRead = true;
    };
    // The question shows the body's start; a cut body's start is read as
    // the copy reads every message it meets.
    if (verdict == Verdict::Ask || !whole) readFirst();
    pass.host.console.print("Processing Message %ld\r", static_cast<long>(number));
    if (!whole) {
      note(pass, inName,
           format("message %ld has a body of %lld bytes but the file ends after %lld; it was "
                  "left out",
                  static_cast<long>(number), static_cast<long long>(bodyLength),
                  static_cast<long long>(length - pos)));
      return false;
    }
    if (verdict == Verdict::Ask) {
      verdict = pass.question.drop(header, std::string_view(pass.body.data(), first),
                                   pass.section)
                    ? Verdict::Drop
                    : Verdict::Keep;
    }
    bool write = false;
    if (verdict == Verdict::Keep) {
      ++kept;
      keptHighest = std::max(keptHighest, number);
      write = kept > passOver;
    }
    if (!write) {
      if (static_cast<int64_t>(firstRead ? first : 0) < bodyLength) in.seek(pos + bodyLength);
      return true;
    }
    readFirst();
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
    return true;
  };
  const WalkEnd end = walkMessages(in, length, from, highest, met);

  if (end.shortHeader >= 0) {
    note(pass, inName,
         format("the last %lld bytes at offset %lld are not a whole message header and were "
                "left out",
                static_cast<long long>(end.shortHeader), static_cast<long long>(end.stoppedAt)));
  }
  if (end.bytesAfterHighest) {
    note(pass, inName,
         format("%lld bytes after message %ld, the highest, were left out",
                static_cast<long long>(length - end.stoppedAt),
                static_cast<long>(end.highestMet)));
  }
  // Where the copy stopped: what lies from there to the end is kept.
  if (end.stoppedAt < length) keepLeftOut(pass, inFile, inName, end.stoppedAt, length);

  if (end.aboveHighest && length > static_cast<int64_t>(kSectionHeaderSize)) {
    pass.host.console.write("\aError encountered in file format\n");
    pass.host.console.print("\aMessages Newer than %ld have been discarded!\n",
                            static_cast<long>(keptHighest));
  }
  out.seek(0);
  if (!writeSectionHeader(outFile, SectionHeader{result.highest, result.written})) {
    fileFailure(pass.host, "writing " + outName, outFile.error());
  }
  pass.mt.yield();
  pass.host.console.write("\n");
  return result;
}

CopyForecast forecastCopy(Pass& pass, File& inFile, const std::string& inName, int64_t from,
                          int32_t highest, int64_t cutoff) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  CopyForecast forecast;
  bool tooNewSeen = false;
  const int64_t length = in.length();
  auto met = [&](const MessageHeader& header, int64_t pos, bool whole) {
    if (!whole) return false;
    const Verdict verdict = verdictOn(pass, header);
    if (verdict == Verdict::Ask) {
      forecast.known = false;
      return false;
    }
    if (verdict == Verdict::Keep) {
      const int32_t number = header.number();
      // A later message numbered as high as the highest so far ends a copy
      // of the copy early.
      forecast.endsAtHighest = forecast.kept == 0 || number > forecast.highest;
      forecast.highest = std::max(forecast.highest, number);
      std::string_view entry(reinterpret_cast<const char*>(header.bytes.data()) +
                                 MessageHeader::kEntryTime,
                             MessageHeader::kEntryTimeWidth);
      if (!tooNewSeen && entryTimeSeconds(entry) > cutoff) {
        tooNewSeen = true;
        forecast.firstTooNew = forecast.kept;
      }
      ++forecast.kept;
    }
    in.seek(pos + header.bodyLength());
    return true;
  };
  walkMessages(in, length, from, highest, met);
  if (!tooNewSeen) forecast.firstTooNew = forecast.kept;
  return forecast;
}

void showCopied(Pass& pass, File& copyFile, const std::string& copyName) {
  FileOps copy(pass.host, pass.mt, copyFile, copyName);
  const int64_t length = copy.length();
  for (int64_t pos = kFirstMessageOffset; pos < length;) {
    MessageHeader header;
    copy.seek(pos);
    if (copy.read(header.bytes.data(), kMessageHeaderSize) < kMessageHeaderSize) break;
    pass.host.console.print("Processing Message %ld\r", static_cast<long>(header.number()));
    pos += static_cast<int64_t>(kMessageHeaderSize) + header.bodyLength();
  }
  pass.host.console.write("\n");
}

}  // namespace kq::repack
