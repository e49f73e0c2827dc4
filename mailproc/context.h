#pragma once
// What one KQMAIL run shares between its parts: the host, the multitasker
// word, the board's settings, the run settings of the options and the mail
// definitions file, the file echo areas, the packet buffer and the message
// total.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/multitasker.h"
#include "platform/host.h"

namespace kq::mail {

struct NodeAddress {
  uint16_t net = 0;
  uint16_t node = 0;
  bool given() const { return net != 0 || node != 0; }
};

enum RunMode { kNoRun = 0, kPackRun = 1, kUnpackRun = 2 };

struct RunSettings {
  int runMode = kNoRun;
  bool deleteBundles = false;
  std::string configPath;   // 79 characters at most, as all the texts here
  std::string inbound;
  std::string outbound;
  std::string compression;  // in an unpack run: the ZIP decompression command
  std::string arcCommand, zooCommand, lzhCommand, otherCommand;
  bool attach = false;
  bool request = false;
  NodeAddress poll, crash, direct, hold;
  // A node keyword whose net or node number is missing: the usage screen.
  bool addressMissing = false;
};

struct FeedNode {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  std::string password;  // optional, after the address on the FEED line
};

// An address as a FEED line writes it: zone before a ':' (1 when there is
// none), net up to the '/', node after it; numbers end at their first
// non-digit. The TIC run reads a sender's address the same way.
FeedNode readFeedAddress(std::string_view text);

constexpr int kMaxFileEchoAreas = 80;
constexpr int kMaxFeedNodes = 20;

struct FileEchoArea {
  std::string name;  // 59 characters at most
  std::string path;  // 79 characters at most
  std::vector<FeedNode> feeds;
  uint16_t dir = 0;
  uint16_t sec = 0;  // 0 = no notice message
};

// KQMAIL's one work buffer. Released while outside archivers run and
// allocated again afterwards.
class PacketBuffer {
 public:
  static constexpr std::size_t kSize = 65515;
  bool allocate();
  void release();
  bool allocated() const { return data_ != nullptr; }
  uint8_t* data() { return data_.get(); }

  // The packet reader's two counters.
  int32_t fill = 0;
  int32_t position = 0;

 private:
  std::unique_ptr<uint8_t[]> data_;
};

struct MailContext {
  explicit MailContext(Host& h) : host(h), mt(h.machine) {}
  Host& host;
  Multitasker mt;
  Settings config;
  RunSettings run;
  std::vector<FileEchoArea> areas;
  PacketBuffer buffer;
  int32_t messageTotal = 0;
  // A received packet could not be opened: it stays, the run goes on with
  // the others and ends with exit code 2.
  bool packetLeft = false;

  void yield() { if (mt.kind() != kNoMultitasker) mt.yield(); }
};

}  // namespace kq::mail
