#pragma once
// Bundles as a hostile sender makes them: ZIP, ARC and LZH archives written
// byte by byte, so that they may hold what the archivers themselves refuse
// to store (names with "..", backslashes or absolute paths, links, a file
// after a link of its name). Entries are stored, not compressed.
#include <cstdint>
#include <string>
#include <vector>

namespace kq::tools::testing {

struct Member {
  enum Kind { File, Link, Directory };
  std::string name;
  std::string data;  // a link's target
  Kind kind = File;
};

namespace crafted {

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// CRC-16 as ARC and LHA keep it (polynomial 0xA001, reflected, from 0).
inline uint16_t crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

constexpr uint32_t kDosTime = 0x5D98B880;  // 24 Dec 2026, any date serves

inline uint32_t unixMode(Member::Kind kind) {
  switch (kind) {
    case Member::Link: return 0120777;
    case Member::Directory: return 040755;
    case Member::File: break;
  }
  return 0100644;
}

}  // namespace crafted

// A ZIP archive made on Unix: stored entries, modes in the external
// attributes, a central directory.
inline std::string zipBundle(const std::vector<Member>& members) {
  using namespace crafted;
  std::string out, central;
  for (const Member& m : members) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32(m.data);
    auto common = [&](std::string& s) {
      put16(s, 20);  // version needed
      put16(s, 0);   // flags
      put16(s, 0);   // stored
      put32(s, kDosTime);
      put32(s, crc);
      put32(s, static_cast<uint32_t>(m.data.size()));
      put32(s, static_cast<uint32_t>(m.data.size()));
      put16(s, static_cast<uint32_t>(m.name.size()));
      put16(s, 0);  // extra field
    };
    put32(out, 0x04034B50);
    common(out);
    out += m.name + m.data;
    put32(central, 0x02014B50);
    put16(central, 3 << 8 | 20);  // made on Unix
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, unixMode(m.kind) << 16 | (m.kind == Member::Directory ? 0x10 : 0));
    put32(central, offset);
    central += m.name;
  }
  const uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(members.size()));
  put16(out, static_cast<uint32_t>(members.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

// An ARC archive of stored entries (method 2). ARC knows no links or
// directories; names are cut to 12 characters.
inline std::string arcBundle(const std::vector<Member>& members) {
  using namespace crafted;
  std::string out;
  for (const Member& m : members) {
    out += "\x1A\x02";
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    put32(out, static_cast<uint32_t>(m.data.size()));
    put32(out, kDosTime);
    put16(out, crc16(m.data));
    put32(out, static_cast<uint32_t>(m.data.size()));
    out += m.data;
  }
  out += std::string("\x1A\x00", 2);
  return out;
}

// An LZH archive with level 2 headers as LHa for UNIX writes them: stored
// data (-lh0-, -lhd- for a directory), the header's CRC in a common
// header, the name in a file name header, the mode in a Unix permission
// header; a link is "NAME|TARGET" with a link's
// mode.
inline std::string lzhBundle(const std::vector<Member>& members) {
  using namespace crafted;
  std::string out;
  for (const Member& m : members) {
    const std::string data = m.kind == Member::File ? m.data : std::string();
    const std::string name = m.kind == Member::Link ? m.name + "|" + m.data : m.name;
    std::string ext;
    auto extHeader = [&](uint8_t type, const std::string& body) {
      put16(ext, static_cast<uint32_t>(3 + body.size()));  // the size that leads to it
      ext += static_cast<char>(type);
      ext += body;
    };
    extHeader(0x00, std::string(2, '\0'));  // the header's CRC, filled in below
    extHeader(0x01, name);
    std::string mode;
    put16(mode, unixMode(m.kind));
    extHeader(0x50, mode);
    put16(ext, 0);  // no more headers
    // The first size comes in the fixed part: move it there.
    const std::string firstSize = ext.substr(0, 2);
    ext.erase(0, 2);
    std::size_t total = 24 + 2 + ext.size();
    std::string padding;
    if ((total & 0xFF) == 0) {
      padding = std::string(1, '\0');  // a header may not begin with a zero byte
      ++total;
    }
    std::string h;
    put16(h, static_cast<uint32_t>(total));
    h += m.kind == Member::Directory ? "-lhd-" : "-lh0-";
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, static_cast<uint32_t>(data.size()));
    put32(h, 1798000000);  // mtime
    h += '\x20';
    h += '\x02';  // level
    put16(h, crc16(data));
    h += 'U';
    h += firstSize;
    std::string header = h + ext + padding;
    // The CRC of the whole header, taken with its own field zero, goes
    // into the common header (right after the fixed part and its type).
    const uint16_t crc = crc16(header);
    header[27] = static_cast<char>(crc & 0xFF);
    header[28] = static_cast<char>(crc >> 8);
    out += header + data;
  }
  out += '\0';
  return out;
}

}  // namespace kq::tools::testing
