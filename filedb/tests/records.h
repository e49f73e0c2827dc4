#pragma once
// Reading a file database the way the board does, 32-byte unit by unit: a
// unit beginning with a zero byte is a file record, any other the first of a
// 96-byte directory record. Every byte is checked: the zero fields, the
// terminators and the padding, so a record that is right only where the
// board happens to look still fails.
#include <cstdint>
#include <string>
#include <vector>

#include "common/format.h"

namespace kq::filedb::testing {

struct Record {
  bool directory = false;
  std::string text;  // the directory's path or the file's name
  uint8_t attributes = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
};

// "D C:\FILES\" or "F NAME.EXT 21 5" (attributes in hex, size); stamps left
// out, so that tables stay short (tests that care read Record).
inline std::string brief(const Record& r) {
  if (r.directory) return "D " + r.text;
  return format("F %s %02x %u", r.text.c_str(), r.attributes, r.size);
}

struct Database {
  std::vector<Record> records;
  std::string problem;  // empty when every byte is as it must be

  std::vector<std::string> brief() const {
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(testing::brief(r));
    return out;
  }
  std::size_t files() const {
    std::size_t n = 0;
    for (const Record& r : records) n += r.directory ? 0 : 1;
    return n;
  }
};

// Text of a zero-terminated field that must be zero-padded to its end.
inline bool field(const std::string& bytes, std::size_t at, std::size_t width, std::string& text) {
  const std::size_t end = bytes.find('\0', at);
  if (end == std::string::npos || end >= at + width) return false;
  text = bytes.substr(at, end - at);
  for (std::size_t i = end; i < at + width; ++i)
    if (bytes[i] != '\0') return false;
  return true;
}

inline uint16_t word(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

inline Database readDatabase(const std::string& bytes) {
  Database db;
  std::size_t at = 0;
  auto fail = [&](const std::string& why) {
    db.problem = format("at offset %zu: %s", at, why.c_str());
    return db;
  };
  while (at < bytes.size()) {
    Record r;
    if (bytes[at] != '\0') {
      if (at + 96 > bytes.size()) return fail("directory record cut short");
      r.directory = true;
      if (!field(bytes, at, 96, r.text)) return fail("directory path not zero-padded");
      if (r.text.back() != '\\') return fail("directory path without its backslash: " + r.text);
      for (char c : r.text)
        if (c >= 'a' && c <= 'z') return fail("directory path not in upper case: " + r.text);
      at += 96;
    } else {
      if (at + 32 > bytes.size()) return fail("file record cut short");
      if (bytes.compare(at, 4, std::string(4, '\0')) != 0) return fail("file record not led by 4 zeros");
      if (bytes[at + 31] != '\0') return fail("last byte of a file record not zero");
      if (!field(bytes, at + 4, 18, r.text) || r.text.empty()) return fail("file name field");
      for (char c : r.text)
        if (c >= 'a' && c <= 'z') return fail("file name not in upper case: " + r.text);
      r.attributes = static_cast<uint8_t>(bytes[at + 22]);
      r.time = word(bytes, at + 23);
      r.date = word(bytes, at + 25);
      r.size = word(bytes, at + 27) | static_cast<uint32_t>(word(bytes, at + 29)) << 16;
      at += 32;
    }
    db.records.push_back(r);
  }
  return db;
}

}  // namespace kq::filedb::testing
