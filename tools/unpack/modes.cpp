// The modes: which entries of an archive the unpacker takes. Another mode
// is one more filter and one more line in the table.
#include <cstdio>

#include "tools/unpack/entry.h"

namespace kq::unpack {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

const char* kindProblem(Kind kind) {
  switch (kind) {
    case Kind::File: return nullptr;
    case Kind::Directory: return "a directory";
    case Kind::SymbolicLink: return "a symbolic link";
    case Kind::HardLink: return "a hard link";
    case Kind::Device: return "a device or pipe";
    case Kind::Other: break;
  }
  return "not a regular file";
}

bool isAbsolute(std::string_view name) {
  return name.front() == '/' || name.front() == '\\' || (name.size() >= 2 && name[1] == ':');
}

// What a name holds that makes it more than one plain name.
const char* nameProblem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (isAbsolute(name)) return "an absolute name";
  if (name.find("..") != std::string_view::npos) return "a name with \"..\"";
  if (name.find_first_of("/\\") != std::string_view::npos) return "a name with a directory";
  return nullptr;
}

// A mail bundle brings packets, and nothing else, into the inbound
// directory.
std::optional<std::string> packetsOnly(const Entry& e) {
  if (const char* p = kindProblem(e.kind)) return std::string(p);
  if (const char* p = nameProblem(e.name)) return std::string(p);
  if (!isPacketName(e.name)) return std::string("not a packet name");
  return std::nullopt;
}

// The last part of a name stored with directories (after its last slash or
// DOS backslash).
std::string_view lastPart(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Why a name cannot come out of an upload: one that is empty, absolute, or
// climbs with a ".." part. A name with directories is fine: its file comes
// out under its last part, as DOS unpackers place files without their
// paths, so no file of the upload is lost.
const char* uploadNameProblem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (isAbsolute(name)) return "an absolute name";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("/\\", start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..")
      return "a name with \"..\"";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view last = lastPart(name);
  if (last.empty() || last == ".") return "no file name";
  return nullptr;
}

// An upload's archive brings its regular files, nothing that could name or
// reach anything else (links, devices, FIFOs).
std::optional<std::string> filesOnly(const Entry& e) {
  if (e.kind == Kind::Directory) return std::string("a directory (its files come out beside the others)");
  if (const char* p = kindProblem(e.kind)) return std::string(p);
  if (const char* p = uploadNameProblem(e.name)) return std::string(p);
  return std::nullopt;
}

std::string lastPartOf(const std::string& stored) { return std::string(lastPart(stored)); }

const Mode kModes[] = {
    {"PACKETS", packetsOnly},
    {"FILES", filesOnly, lastPartOf},
};

}  // namespace

const Mode* findMode(std::string_view name) {
  for (const Mode& m : kModes)
    if (sameIgnoringCase(name, m.name)) return &m;
  return nullptr;
}

bool isPacketName(std::string_view name) {
  if (name.size() != 12 || !sameIgnoringCase(name.substr(8), ".PKT")) return false;
  for (char c : name.substr(0, 8)) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

std::string shown(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < ' ' || c > '~') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kq::unpack
