#pragma once
// A small board for the tosser's and the driver's tests: drive C: mapped to a
// temporary directory, a KQ-BBS.CFG with chosen section names, section files
// under C:\BBS\MSGS\, the inbound directory C:\IN\ and the program at
// C:\KQMAIL\KQMAIL.EXE (so its definitions file is C:\KQMAIL\KQMAIL.DEF).
#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/section.h"
#include "mailproc/kqmail.h"
#include "mailproc/packet_build.h"
#include "platform/testing/test_host.h"

namespace kq::mail::testing {

using kq::testing::TestHost;

// A section file taken apart by its next-message offsets.
struct StoredMessage {
  MessageHeader header;
  std::string body;
};

struct SectionImage {
  int32_t highest = 0;
  int32_t count = 0;
  std::vector<StoredMessage> messages;
  // The walk met every invariant: offsets chain to the file's end, body
  // lengths agree, numbers ascend and none exceeds the highest.
  bool clean = true;
  std::string problem;
};

inline SectionImage parseSection(const std::string& bytes) {
  SectionImage s;
  auto get32 = [&](std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return static_cast<int32_t>(v);
  };
  if (bytes.size() < 8) {
    s.clean = bytes.empty();
    s.problem = "short header";
    return s;
  }
  s.highest = get32(0);
  s.count = get32(4);
  std::size_t at = 8;
  int32_t last = 0;
  while (at < bytes.size()) {
    if (at + 256 > bytes.size()) {
      s.clean = false;
      s.problem = format("message header cut at %zu", at);
      break;
    }
    StoredMessage m;
    std::copy(bytes.begin() + at, bytes.begin() + at + 256, m.header.bytes.begin());
    const std::size_t next = static_cast<std::size_t>(m.header.nextOffset());
    if (next != at + 256 + m.header.bodyLength() || next > bytes.size()) {
      s.clean = false;
      s.problem = format("bad next offset at %zu", at);
      break;
    }
    if (m.header.number() <= last || m.header.number() > s.highest) {
      s.clean = false;
      s.problem = format("number %d out of order at %zu", m.header.number(), at);
    }
    last = m.header.number();
    m.body = bytes.substr(at + 256, m.header.bodyLength());
    s.messages.push_back(std::move(m));
    at = next;
  }
  if (s.clean && static_cast<int32_t>(s.messages.size()) != s.count) {
    s.clean = false;
    s.problem = format("count %d but %zu messages", s.count, s.messages.size());
  }
  return s;
}

// The 976 value lines of a configuration: sections by name (index 0 is
// section 1), the section path prefix C:\BBS\MSGS\.
inline std::string configText(const std::vector<std::string>& names, int multitasker = 0) {
  std::vector<std::string> lines(976, "0");
  auto set = [&](int line, std::string v) { lines[static_cast<std::size_t>(line - 1)] = std::move(v); };
  auto nameOf = [&](int k) { return k <= static_cast<int>(names.size()) && !names[k - 1].empty() ? names[k - 1] : std::string("NONE"); };
  for (int k = 1; k <= 10; ++k) set(40 + k, nameOf(k));
  for (int k = 11; k <= 20; ++k) set(57 + k, nameOf(k));
  for (int k = 21; k <= 40; ++k) set(112 + k, nameOf(k));
  for (int k = 41; k <= 80; ++k) set(896 + k, nameOf(k));
  for (int k = 1; k <= 40; ++k) set(200 + k, "E");
  for (int k = 41; k <= 80; ++k) set(696 + k, "E");
  set(5, std::to_string(multitasker));
  set(242, "5");
  set(243, "100");
  set(497, "C:\\BBS\\MSGS\\");
  set(499, "C:\\BBS\\DIR");
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

class Board {
 public:
  explicit Board(std::vector<std::string> sectionNames = {"FIDONET Fido talk", "NETMAIL",
                                                          "LOCALECHO Local echo"}) {
    t.env.set("KQ_DRIVE_C", t.dir.path());
    t.clock.setLocal(1991, 4, 21, 14, 3, 7);  // Tue May 21 14:03:07 1991
    t.dir.write("BBS/KQ-BBS.CFG", configText(sectionNames));
    t.dir.write("BBS/MSGS/.keep", "");
    t.dir.write("IN/.keep", "");
    t.dir.write("KQMAIL/.keep", "");
  }

  Host& host() { return t.host(); }
  std::string out() const { return t.console.out; }

  void definitions(const std::string& text) { t.dir.write("KQMAIL/KQMAIL.DEF", text); }
  void inbound(const std::string& name, const std::string& bytes) { t.dir.write("IN/" + name, bytes); }
  bool inInbound(const std::string& name) const { return t.dir.exists("IN/" + name); }
  // The toss journals beside the sections, by name.
  std::vector<std::string> journals() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(t.dir / "BBS/MSGS")) {
      const std::string name = e.path().filename().string();
      if (name.rfind("TOSS", 0) == 0 && name.size() == 12 && name.substr(8) == ".JNL") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string sectionBytes(int k) const {
    const std::string name = format("BBS/MSGS/SEC%02d", k);
    return t.dir.exists(name) ? t.dir.read(name) : std::string();
  }
  bool sectionExists(int k) const { return t.dir.exists(format("BBS/MSGS/SEC%02d", k)); }
  SectionImage section(int k) const { return parseSection(sectionBytes(k)); }
  void writeSection(int k, const std::string& bytes) { t.dir.write(format("BBS/MSGS/SEC%02d", k), bytes); }

  // The lines on standard error but the settings display's note naming the
  // definitions file.
  std::vector<std::string> problems() const {
    std::vector<std::string> lines;
    for (const std::string& e : t.console.errors)
      if (e.rfind("kqmail: definitions read from ", 0) != 0 && e.rfind("kqmail: no definitions file", 0) != 0)
        lines.push_back(e);
    return lines;
  }

  int kqmail(std::vector<std::string> args) {
    args.insert(args.begin(), "C:\\KQMAIL\\KQMAIL.EXE");
    return kq::testing::runProgram(run, host(), args);
  }
  // An unpack run over C:\IN with the configuration named on the line.
  int unpack(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-U", "-CC:\\BBS\\KQ-BBS.CFG", "-IC:\\IN"};
    args.insert(args.end(), extra.begin(), extra.end());
    return kqmail(args);
  }

  TestHost t;
};

// A packed message with the usual fields; `text` as it travels.
inline PackedMessage message(std::string text, std::string subject = "Hello",
                             std::string from = "Joe Sysop", std::string to = "All") {
  PackedMessage m;
  m.origNet = 100;
  m.origNode = 7;
  m.destNet = 100;
  m.destNode = 5;
  m.attributes = 0;
  m.cost = 0;
  m.to = std::move(to);
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.text = std::move(text);
  return m;
}

inline std::string packet(const std::vector<PackedMessage>& messages) {
  return buildPacket(samplePacketHeader(100, 7, 100, 5), messages);
}

// `count` messages, subjects prefix0, prefix1, ..., by turns for FIDONET,
// LOCALECHO, net mail (no AREA line) and an area the board does not have,
// with bodies of many lengths.
inline std::vector<PackedMessage> mixed(const std::string& prefix, int count) {
  static const char* const tags[] = {"FIDONET", "LOCALECHO", "", "NOSUCH", "FIDONET"};
  std::vector<PackedMessage> all;
  for (int i = 0; i < count; ++i) {
    const std::string tag = tags[i % 5];
    std::string text = tag.empty() ? std::string() : "AREA:" + tag + "\r";
    text += "Body of " + prefix + std::to_string(i) + "\r" + std::string(static_cast<std::size_t>(40 + (i * 37) % 400), 'b') + "\r";
    all.push_back(message(text, prefix + std::to_string(i)));
  }
  return all;
}

}  // namespace kq::mail::testing
