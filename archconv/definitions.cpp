#include "archconv/definitions.h"

#include "common/lines.h"

namespace kq::archconv {
namespace {

// Piece limits with the line end included: 78 characters for most lines, 7
// for the target extension.
constexpr std::size_t kLineLimit = 78;
constexpr std::size_t kExtensionLimit = 7;
constexpr char kCtrlZ = 26;

struct Piece {
  bool read = false;
  bool ctrlZ = false;  // the piece begins with Ctrl-Z
  std::string text;    // cleaned and upper-cased
};

// Text as the program sees it: up to a NUL, without trailing characters
// below 32 or above 126 (trailing blanks stay), in upper case.
std::string clean(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  while (!raw.empty()) {
    const auto c = static_cast<unsigned char>(raw.back());
    if (c >= 32 && c <= 126) break;
    raw.remove_suffix(1);
  }
  return toUpper(raw);
}

// The next piece of at most `limit` characters, its line end included; the
// rest of a longer line is the next piece.
Piece nextPiece(File& file, std::size_t limit) {
  Piece piece;
  std::string raw;
  if (!readLine(file, limit + 1, raw, true)) return piece;
  piece.read = true;
  piece.ctrlZ = raw[0] == kCtrlZ;
  piece.text = clean(raw);
  return piece;
}

}  // namespace

std::string definitionsPath(std::string_view programPath) {
  const auto cut = programPath.find_last_of("\\/");
  const std::string dir = cut == std::string_view::npos ? "" : std::string(programPath.substr(0, cut + 1));
  return dir + "KQFILCVT.DEF";
}

DefsResult parseDefinitions(File& file) {
  DefsResult result;
  ConversionDefs& d = result.defs;
  std::string* header[] = {&d.uploadPrefix,   &d.targetExtension, &d.recompressProgram,
                           &d.recompressOptions, &d.commentProgram, &d.commentOptions,
                           &d.commentText};
  for (std::string* line : header) {
    Piece piece = nextPiece(file, line == &d.targetExtension ? kExtensionLimit : kLineLimit);
    if (!piece.read || piece.text.empty()) {
      result.status = DefsStatus::Incomplete;
      return result;
    }
    *line = std::move(piece.text);
  }
  result.status = DefsStatus::Read;

  // Entries end at the end of the file, at a line beginning with Ctrl-Z, or
  // after the 20th; an entry cut short there keeps what it has.
  while (d.formats.size() < kMaxSourceFormats) {
    Piece ext = nextPiece(file, kLineLimit);
    if (!ext.read || ext.ctrlZ) break;
    SourceFormat& format = d.formats.emplace_back();
    format.extension = ext.text.substr(0, kExtensionWidth);
    Piece program = nextPiece(file, kLineLimit);
    if (!program.read || program.ctrlZ) break;
    format.program = std::move(program.text);
    Piece options = nextPiece(file, kLineLimit);
    if (!options.read || options.ctrlZ) break;
    format.options = std::move(options.text);
  }
  return result;
}

DefsResult readDefinitions(Host& host, const std::string& path) {
  OpenResult opened = host.fs.open(path, OpenMode{Access::Read});
  if (!opened) return {};
  return parseDefinitions(*opened.file);
}

}  // namespace kq::archconv
