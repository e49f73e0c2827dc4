#include "repacker/copy_pass.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

using WalkEnd = CopySurvey::End;

// Message headers read where the file stands: the copy has just moved past
// the body before.
struct InPlace {
  FileOps& in;
  std::size_t operator()(int64_t, MessageHeader& header) {
    return in.read(header.bytes.data(), kMessageHeaderSize);
  }
};

// Message headers at rising offsets, through a window of the file read in
// large pieces: a survey looks at every header and at no body.
class Windowed {
 public:
  Windowed(FileOps& in, int64_t length) : in_(in), length_(length), window_(64 * 1024) {}
  std::size_t operator()(int64_t at, MessageHeader& header) {
    const bool inside = at >= start_ && at + static_cast<int64_t>(kMessageHeaderSize) <=
                                            start_ + static_cast<int64_t>(filled_);
    const bool windowEndsTheFile = at >= start_ && start_ + static_cast<int64_t>(filled_) == length_;
    if (!inside && !windowEndsTheFile) {
      in_.seek(at);
      filled_ = in_.read(window_.data(),
                         static_cast<std::size_t>(std::min<int64_t>(
                             static_cast<int64_t>(window_.size()), length_ - at)));
      start_ = at;
    }
    const std::size_t offset = static_cast<std::size_t>(at - start_);
    const std::size_t n = std::min(kMessageHeaderSize, filled_ - std::min(filled_, offset));
    std::memcpy(header.bytes.data(), window_.data() + offset, n);
    return n;
  }

 private:
  FileOps& in_;
  int64_t length_;
  std::vector<char> window_;
  int64_t start_ = 0;
  std::size_t filled_ = 0;
};

// The messages from the header at `from` on, in the order and up to the
// stop the copy pass keeps to. For each message whose number is not above
// `highest`, `met(header, bodyAt, whole)` is called; a copy moves the file
// to bodyAt plus the body length (when the body is whole). It returns false
// to stop the walk there.
template <typename Reader, typename Met>
WalkEnd walkMessages(FileOps& in, Reader read, int64_t length, int64_t from, int32_t highest,
                     Met met) {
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
    std::size_t got = read(pos, header);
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
    if (!whole) {
      end.bodyCut = true;
      end.cutBody = number;
      end.cutBodyLength = bodyLength;
      end.cutBodyLeft = length - pos;
    }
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

void showMessage(Pass& pass, int32_t number) {
  pass.host.console.print("Processing Message %ld\r", static_cast<long>(number));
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

// Where the copy stopped: what it left out is told of and kept.
void endOfCopy(Pass& pass, File& in, const std::string& inName, int64_t length,
               const WalkEnd& end, int32_t keptHighest) {
  if (end.bodyCut) {
    note(pass, inName,
         format("message %ld has a body of %lld bytes but the file ends after %lld; it was "
                "left out",
                static_cast<long>(end.cutBody), static_cast<long long>(end.cutBodyLength),
                static_cast<long long>(end.cutBodyLeft)));
  }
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
  if (end.stoppedAt < length) keepLeftOut(pass, in, inName, end.stoppedAt, length);
  if (end.aboveHighest && length > static_cast<int64_t>(kSectionHeaderSize)) {
    pass.host.console.write("\aError encountered in file format\n");
    pass.host.console.print("\aMessages Newer than %ld have been discarded!\n",
                            static_cast<long>(keptHighest));
  }
}

// Writes a message whose header has been read (the file stands at its
// body) at the copy's end, its next-message offset set to follow it.
class KeptWriter {
 public:
  KeptWriter(Pass& pass, FileOps& in, FileOps& out) : pass_(pass), in_(in), out_(out) {
    out_.seek(outPos_);
  }
  // `first` bytes of the body are in the body buffer already.
  void write(MessageHeader& header, std::size_t first) {
    const int64_t bodyLength = header.bodyLength();
    if (first == 0) {
      first = static_cast<std::size_t>(std::min<int64_t>(bodyLength, kBodyPiece));
      in_.read(pass_.body.data(), first);
    }
    header.setNextOffset(static_cast<int32_t>(outPos_ + kMessageHeaderSize + bodyLength));
    out_.write(header.bytes.data(), kMessageHeaderSize);
    out_.write(pass_.body.data(), first);
    for (int64_t left = bodyLength - static_cast<int64_t>(first); left > 0;) {
      std::size_t piece = static_cast<std::size_t>(std::min<int64_t>(left, kBodyPiece));
      in_.read(pass_.body.data(), piece);
      out_.write(pass_.body.data(), piece);
      left -= static_cast<int64_t>(piece);
    }
    outPos_ += static_cast<int64_t>(kMessageHeaderSize) + bodyLength;
    ++result_.written;
    result_.highest = std::max(result_.highest, header.number());
  }
  int32_t highest() const { return result_.highest; }
  // The new section header at offset 0.
  CopyResult finish(File& outFile, const std::string& outName) {
    out_.seek(0);
    if (!writeSectionHeader(outFile, SectionHeader{result_.highest, result_.written})) {
      fileFailure(pass_.host, "writing " + outName, outFile.error());
    }
    pass_.mt.yield();
    return result_;
  }

 private:
  Pass& pass_;
  FileOps& in_;
  FileOps& out_;
  int64_t outPos_ = kFirstMessageOffset;
  CopyResult result_;
};

}  // namespace

CopyResult copyPass(Pass& pass, File& inFile, const std::string& inName, int64_t from,
                    int32_t highest, File& outFile, const std::string& outName,
                    int64_t shownBefore) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  FileOps out(pass.host, pass.mt, outFile, outName);
  KeptWriter writer(pass, in, out);
  // The section file is held exclusively, so its length stays put; every
  // read is kept inside it.
  const int64_t length = in.length();
  auto met = [&](MessageHeader& header, int64_t pos, bool whole) {
    const int64_t bodyLength = header.bodyLength();
    // Only what is there is read of a body cut short.
    const std::size_t first = static_cast<std::size_t>(
        std::min<int64_t>({bodyLength, static_cast<int64_t>(kBodyPiece), length - pos}));
    in.read(pass.body.data(), first);
    if (pos - static_cast<int64_t>(kMessageHeaderSize) >= shownBefore) {
      showMessage(pass, header.number());
    }
    if (!whole) return false;
    Verdict verdict = verdictOn(pass, header);
    if (verdict == Verdict::Ask) {
      verdict = pass.question.drop(header, std::string_view(pass.body.data(), first),
                                   pass.section)
                    ? Verdict::Drop
                    : Verdict::Keep;
    }
    if (verdict == Verdict::Keep) {
      writer.write(header, first);
    } else if (static_cast<int64_t>(first) < bodyLength) {
      in.seek(pos + bodyLength);
    }
    return true;
  };
  const WalkEnd end = walkMessages(in, InPlace{in}, length, from, highest, met);
  endOfCopy(pass, inFile, inName, length, end, writer.highest());
  CopyResult result = writer.finish(outFile, outName);
  pass.host.console.write("\n");
  return result;
}

int64_t CopySurvey::keptAt(int32_t place) const {
  if (place == firstTooNew) return firstTooNewAt;
  return lastKeptAt[static_cast<std::size_t>(place) % lastKeptAt.size()];
}

CopySurvey surveyCopy(Pass& pass, File& inFile, const std::string& inName, int32_t highest,
                      int64_t cutoff, int32_t level) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  const int64_t length = in.length();
  CopySurvey survey;
  survey.shownBefore = std::numeric_limits<int64_t>::max();
  survey.lastKeptAt.resize(static_cast<std::size_t>(std::max(level, 1)));
  bool tooNewSeen = false;
  auto met = [&](const MessageHeader& header, int64_t pos, bool whole) {
    const int64_t at = pos - static_cast<int64_t>(kMessageHeaderSize);
    const Verdict verdict = whole ? verdictOn(pass, header) : Verdict::Drop;
    if (verdict == Verdict::Ask) {
      survey.known = false;
      survey.shownBefore = at;
      return false;
    }
    const int32_t number = header.number();
    showMessage(pass, number);
    if (verdict == Verdict::Keep) {
      // A later message numbered as high as the highest so far ends a copy
      // of the copy early.
      survey.endsAtHighest = survey.kept == 0 || number > survey.highest;
      survey.highest = std::max(survey.highest, number);
      std::string_view entry(reinterpret_cast<const char*>(header.bytes.data()) +
                                 MessageHeader::kEntryTime,
                             MessageHeader::kEntryTimeWidth);
      if (!tooNewSeen && entryTimeSeconds(entry) > cutoff) {
        tooNewSeen = true;
        survey.firstTooNew = survey.kept;
        survey.firstTooNewAt = at;
      }
      survey.lastKeptAt[static_cast<std::size_t>(survey.kept) % survey.lastKeptAt.size()] = at;
      ++survey.kept;
    }
    return true;
  };
  survey.end = walkMessages(in, Windowed(in, length), length, kFirstMessageOffset, highest, met);
  if (!tooNewSeen) survey.firstTooNew = survey.kept;
  return survey;
}

void endSurveyedCopy(Pass& pass, File& inFile, const std::string& inName,
                     const CopySurvey& survey) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  endOfCopy(pass, inFile, inName, in.length(), survey.end, survey.highest);
  pass.host.console.write("\n");
}

CopyResult writeKept(Pass& pass, File& inFile, const std::string& inName, int32_t highest,
                     int64_t from, File& outFile, const std::string& outName, bool show) {
  FileOps in(pass.host, pass.mt, inFile, inName);
  FileOps out(pass.host, pass.mt, outFile, outName);
  KeptWriter writer(pass, in, out);
  const int64_t length = in.length();
  auto met = [&](MessageHeader& header, int64_t pos, bool whole) {
    if (!whole) return false;
    // The survey found no message to ask about.
    if (verdictOn(pass, header) == Verdict::Drop) {
      in.seek(pos + header.bodyLength());
      return true;
    }
    if (show) showMessage(pass, header.number());
    writer.write(header, 0);
    return true;
  };
  walkMessages(in, InPlace{in}, length, from, highest, met);
  CopyResult result = writer.finish(outFile, outName);
  if (show) pass.host.console.write("\n");
  return result;
}

}  // namespace kq::repack
