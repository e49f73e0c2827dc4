#pragma once
// A small board for the pack run's tests: drive C: is the temporary
// directory, sections live in C:\MSGS, the outbound area is C:\OUT; section
// files are built byte by byte, and packets are taken apart again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/section.h"
#include "mailproc/context.h"
#include "platform/testing/test_host.h"

namespace kq::mail::packtest {

// One stored message for a section file.
struct StoredMessage {
  int32_t number = 0;  // 0: numbered in order
  std::string to = "ALL", from = "SYSOP", subject = "Subject";
  std::string body = "Hi\r";
  uint16_t attributes = 0;
  bool privateFlag = false, deleted = false, flagged = false;
  uint16_t destNet = 0, destNode = 0;
  std::string entryTime = "Mon Jan 07 14:05:09 1991";
  int32_t nextOffset = -1;  // -1: the true offset
  int32_t bodyLength = -1;  // -1: the body's own length
};

// The bytes of a section file holding these messages.
inline std::string sectionBytes(const std::vector<StoredMessage>& messages,
                                int32_t count = -1) {
  std::string out(8, '\0');
  int32_t highest = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const StoredMessage& m = messages[i];
    MessageHeader h;
    int32_t number = m.number ? m.number : static_cast<int32_t>(i + 1);
    highest = std::max(highest, number);
    h.setNumber(number);
    for (std::size_t k = 0; k < m.entryTime.size() && k < 24; ++k)
      h.bytes[MessageHeader::kEntryTime + k] = static_cast<uint8_t>(m.entryTime[k]);
    h.bytes[MessageHeader::kEntryTime + 24] = '\n';
    h.setPrivateFlag(m.privateFlag);
    h.setDeleted(m.deleted);
    h.setFlagged(m.flagged);
    h.setSubject(m.subject);
    h.setFrom(m.from);
    h.setTo(m.to);
    h.setDestNet(m.destNet);
    h.setDestNode(m.destNode);
    h.setBodyLength(static_cast<uint16_t>(m.bodyLength >= 0 ? m.bodyLength : static_cast<int32_t>(m.body.size())));
    h.setAttributes(m.attributes);
    int64_t at = static_cast<int64_t>(out.size());
    h.setNextOffset(m.nextOffset >= 0 ? m.nextOffset
                                      : static_cast<int32_t>(at + 256 + m.body.size()));
    out.append(reinterpret_cast<const char*>(h.bytes.data()), h.bytes.size());
    out += m.body;
  }
  int32_t c = count >= 0 ? count : static_cast<int32_t>(messages.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(highest >> (8 * i));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(c >> (8 * i));
  return out;
}

// The attribute words of the messages of a section file, walked by their
// true lengths.
inline std::vector<uint16_t> attributesOf(const std::string& bytes) {
  std::vector<uint16_t> out;
  std::size_t at = 8;
  while (at + 256 <= bytes.size()) {
    MessageHeader h;
    std::copy_n(bytes.data() + at, 256, h.bytes.begin());
    out.push_back(h.attributes());
    at += 256 + h.bodyLength();
  }
  return out;
}

struct ParsedMessage {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attributes = 0, cost = 0;
  std::string date, to, from, subject, text;
};

struct ParsedPacket {
  std::string header;  // the 58 bytes
  std::vector<ParsedMessage> messages;
  bool closed = false;  // ends with exactly one zero word after the last message
};

// Takes a packet apart the strict way (type words where they must be).
inline ParsedPacket parsePacket(const std::string& bytes) {
  ParsedPacket p;
  if (bytes.size() < 58) return p;
  p.header = bytes.substr(0, 58);
  std::size_t at = 58;
  auto word = [&](std::size_t i) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) |
                                 (static_cast<uint8_t>(bytes[i + 1]) << 8));
  };
  auto text = [&](std::string& out) {
    std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    out = bytes.substr(at, end - at);
    at = end + 1;
  };
  while (at + 2 <= bytes.size()) {
    uint16_t type = word(at);
    if (type == 0) {
      p.closed = at + 2 == bytes.size();
      break;
    }
    if (type != 2 || at + 16 > bytes.size()) break;
    ParsedMessage m;
    m.origNode = word(at + 2);
    m.destNode = word(at + 4);
    m.origNet = word(at + 6);
    m.destNet = word(at + 8);
    m.attributes = word(at + 10);
    m.cost = word(at + 12);
    at += 14;
    text(m.date);
    text(m.to);
    text(m.from);
    text(m.subject);
    text(m.text);
    p.messages.push_back(m);
  }
  return p;
}

// A test host with the board's drive and an own address of 100/5.
class PackBoard : public ::testing::Test {
 protected:
  PackBoard() : ctx(th.host()) {
    th.env.set("KQ_DRIVE_C", th.dir.path());
    th.clock.setLocal(1991, 4, 21, 14, 3, 7);  // a Tuesday
    th.dir.write("MSGS/.keep", "");
    th.dir.write("OUT/.keep", "");
    ctx.config.ownNet = 100;
    ctx.config.ownNode = 5;
    ctx.config.destNet = 100;
    ctx.config.destNode = 1;
    ctx.config.baud = 2400;
    ctx.config.sectionPrefix = "C:\\MSGS\\";
    ctx.run.compression = "ARCA";
    ctx.buffer.allocate();
  }

  void echoSection(int n, const std::string& name, uint16_t feedNet, uint16_t feedNode,
                   const std::string& code, const std::vector<StoredMessage>& messages) {
    SectionEntry& s = ctx.config.sections[n - 1];
    s.kind = 'E';
    s.name = name;
    s.feedNet = feedNet;
    s.feedNode = feedNode;
    s.sendCode = code;
    th.dir.write(sectionPath(n), sectionBytes(messages));
  }

  void netSection(int n, const std::string& code, const std::vector<StoredMessage>& messages) {
    SectionEntry& s = ctx.config.sections[n - 1];
    s.kind = 'N';
    s.name = "NETMAIL";
    s.sendCode = code;
    th.dir.write(sectionPath(n), sectionBytes(messages));
  }

  static std::string sectionPath(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "MSGS/SEC%02d", n);
    return name;
  }

  // Every file of the outbound directory (without the .keep marker).
  std::vector<std::string> outboundNames() {
    std::vector<std::string> names;
    for (const DirEntry& e : th.host().fs.find("C:\\OUT\\*.*", 0))
      if (e.name != ".keep") names.push_back(e.name);
    return names;
  }

  // An archiver double: stores the working packets it is given, one after
  // the other with a 4-byte length in front of each, as the bundle.
  void fakeArchiver(int status = 0) {
    th.process.onShell = [this, status](const CommandLine& line) {
      std::string bundle;
      std::string stored;
      for (const auto& piece : line.pieces())
        if (piece.outside) bundle = piece.text;
      for (const DirEntry& e : th.host().fs.find("C:\\OUT\\*.PKT", 0)) {
        std::string bytes = th.dir.read("OUT/" + e.name);
        uint32_t n = static_cast<uint32_t>(bytes.size());
        stored.append(reinterpret_cast<const char*>(&n), 4);
        stored += bytes;
      }
      if (status == 0) {
        auto host = th.host().fs.hostPath(bundle);
        std::string rel = host->substr(th.dir.path().size() + 1);
        th.dir.write(rel, stored);
      }
      return status;
    };
  }

  // The packets a fake bundle holds.
  std::vector<std::string> bundlePackets(const std::string& name) {
    std::string bytes = th.dir.read("OUT/" + name);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
      uint32_t n;
      std::copy_n(bytes.data() + at, 4, reinterpret_cast<char*>(&n));
      out.push_back(bytes.substr(at + 4, n));
      at += 4 + n;
    }
    return out;
  }

  kq::testing::TestHost th;
  MailContext ctx;
};

}  // namespace kq::mail::packtest
