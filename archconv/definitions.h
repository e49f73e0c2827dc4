#pragma once
// The conversion definitions file KQFILCVT.DEF: seven header lines (where
// UPLOADS.DSC lives, the target extension, the recompress and comment
// programs with their options, the comment text file), then up to 20 source
// formats of three lines each. Every line is cleaned (trailing control and
// non-ASCII characters removed) and upper-cased.
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace kq::archconv {

constexpr std::size_t kMaxSourceFormats = 20;
constexpr std::size_t kExtensionWidth = 8;

struct SourceFormat {
  std::string extension;  // at most 8 characters; empty: never used
  std::string program;    // the decompress program
  std::string options;
};

struct ConversionDefs {
  std::string uploadPrefix;  // "%sUPLOADS.DSC"
  std::string targetExtension;
  std::string recompressProgram;
  std::string recompressOptions;
  std::string commentProgram;  // NONE: no comments
  std::string commentOptions;
  std::string commentText;  // fed to the comment program as standard input
  std::vector<SourceFormat> formats;

  bool comments() const { return commentProgram != "NONE"; }
};

enum class DefsStatus { Read, Missing, Incomplete };

struct DefsResult {
  DefsStatus status = DefsStatus::Missing;
  ConversionDefs defs;
};

// The definitions file beside the program file (its path up to the last
// separator, the current directory when it has none); locateDefinitions
// looks there first.
std::string definitionsPath(std::string_view programPath);

// Reads the file; Missing when it cannot be opened, Incomplete when one of
// the seven header lines is missing or empty.
DefsResult readDefinitions(Host& host, const std::string& path);

// Parses an open definitions file.
DefsResult parseDefinitions(File& file);

}  // namespace kq::archconv
