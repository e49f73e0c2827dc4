#pragma once
// Realistic inbound mail for the sample board and the benchmark: echo mail
// over a number of areas (AREA line, MSGID and PID kludges, quoted and long
// lines, tear line, origin, SEEN-BY and PATH) and the odd net mail message,
// bodies of 1 to 2 KB. Deterministic for a given seed.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mailproc/packet.h"
#include "mailproc/packet_build.h"

namespace kq::tools {

struct LoadSpec {
  long messages = 1000;
  int areas = 20;
  int netmailEvery = 50;  // every n-th message is net mail; 0 = none
  // Echo mail comes in runs of consecutive messages for one area, as a hub's
  // scanner writes them section by section: each run holds 1 to
  // 2 * runLength - 1 messages, the areas taken in turn. 1: every message
  // goes to the next area (the tosser changes sections every time).
  int runLength = 1;
  uint32_t seed = 1;
  uint16_t ownNet = 100, ownNode = 5;   // the receiving board
  uint16_t hubNet = 100, hubNode = 1;   // the system that packed the mail
};

// "AREA01", "AREA02", ...: the echo tag of area i (1-based).
std::string loadAreaTag(int i);

class LoadGenerator {
 public:
  explicit LoadGenerator(const LoadSpec& spec);
  // The n-th message (0-based); call in order.
  mail::PackedMessage next();
  mail::PacketHeader header() const;

 private:
  std::string words(int minLength, int maxLength);
  std::string body(const std::string& area, long serial);

  LoadSpec spec_;
  std::mt19937 rng_;
  long serial_ = 0;
  int area_ = -1;     // index of the current run's area
  long runLeft_ = 0;  // echo messages left in the current run
};

// The sample board's inbound packet: echo mail for two known areas, one for
// an area the board does not carry, net mail for the sysop, 100/1 to 100/5.
std::string samplePacket();

}  // namespace kq::tools
