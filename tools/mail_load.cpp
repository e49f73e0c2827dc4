/*
 * Makes inbound mail in two ways: LoadGenerator invents any number of messages from a seed, and
 * samplePacket() returns one fixed packet. Each next() picks net mail or an echo area, draws names
 * and subject, and has body() build the text from words(). All draws come from one random engine,
 * so the order of calls and of draws decides the result: one draw added or removed changes
 * everything after it. The same seed repeats the mail only with the same standard library, as the
 * distributions differ between libraries.
 */
#include "tools/mail_load.h"

#include <array>
#include <cstdio>
#include <vector>

namespace kq::tools {

namespace {

// The size must match the list: with fewer words the remaining entries would be null pointers, and
// words() would append them.
constexpr std::array<const char*, 48> kWords = {
    "the",     "mail",    "node",    "echo",     "packet", "board",   "system",  "message",
    "reply",   "sysop",   "network", "tosser",   "call",   "modem",   "baud",    "file",
    "area",    "section", "night",   "schedule", "point",  "hub",     "route",   "feed",
    "and",     "of",      "to",      "in",       "is",     "that",    "with",    "for",
    "it",      "on",      "was",     "we",       "our",    "this",    "from",    "they",
    "archive", "upload",  "door",    "caller",   "time",   "today",   "weekend", "again"};

constexpr std::array<const char*, 8> kNames = {
    "John Doe", "Mary Major", "Sam Sysop", "Alice Ames", "Bob Brown", "Carla Crane",
    "Dave Dunn", "Eve Evans"};

}  // namespace

// Two digits are a minimum, not a limit: 7 gives AREA07 and 100 gives AREA100.
std::string loadAreaTag(int i) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "AREA%02d", i);
  return tag;
}

LoadGenerator::LoadGenerator(const LoadSpec& spec) : spec_(spec), rng_(spec.seed) {}

mail::PacketHeader LoadGenerator::header() const {
  mail::PacketHeader h =
      mail::samplePacketHeader(spec_.hubNet, spec_.hubNode, spec_.ownNet, spec_.ownNode);
  h.baud = 9600;
  return h;
}

// Adds whole words until the drawn length is reached, so the result can pass maxLength by up to 8
// characters: at 39 of 40 wanted, a blank and "schedule" still go on, making 48.
std::string LoadGenerator::words(int minLength, int maxLength) {
  std::uniform_int_distribution<int> len(minLength, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  const std::size_t want = static_cast<std::size_t>(len(rng_));
  std::string line;
  while (line.size() < want) {
    if (!line.empty()) line += ' ';
    line += kWords[pick(rng_)];
  }
  return line;
}

// An empty area means net mail, which gets no AREA line and no SEEN-BY or PATH. The serial makes
// the MSGID distinct: message 0 has 28a0b000, message 1 has 28a0b001.
std::string LoadGenerator::body(const std::string& area, long serial) {
  std::string text;
  if (!area.empty()) text += "AREA:" + area + "\r";
  char kludge[96];
  std::snprintf(kludge, sizeof kludge, "\x01MSGID: %u/%u %08lx\r", spec_.hubNet, spec_.hubNode,
                static_cast<unsigned long>(0x28a0b000UL + static_cast<unsigned long>(serial)));
  text += kludge;
  // Messages 1, 4, 7 and so on answer a message of the receiving board, hence its address here and
  // not the hub's.
  if (serial % 3 == 1) {
    std::snprintf(kludge, sizeof kludge, "\x01REPLY: %u/%u %08lx\r", spec_.ownNet,
                  spec_.ownNode, static_cast<unsigned long>(0x28a0a000UL + serial));
    text += kludge;
  }
  text += "\x01PID: KQGEN 1.0\r";
  std::uniform_int_distribution<int> target(1024, 2048);
  const std::size_t size = static_cast<std::size_t>(target(rng_));
  std::uniform_int_distribution<int> kind(0, 9);
  // The 120 characters kept back are for the closing lines. The size is a target, not a limit, as
  // the last line added may run past it; since it is at least 1024, the unsigned subtraction
  // cannot wrap.
  while (text.size() < size - 120) {
    switch (kind(rng_)) {
      case 0: text += "\r"; break;                                    // empty line
      case 1: text += " JD> " + words(30, 70) + "\r"; break;          // quoted line
      case 2: text += words(90, 200) + "\r"; break;                   // paragraph, wrapped
      case 3: text += words(40, 75) + "   \r\n"; break;               // trailing blanks, LF
      default: text += words(40, 78) + "\r"; break;
    }
  }
  text += "--- KQGEN 1.0\r";
  std::snprintf(kludge, sizeof kludge, " * Origin: Load Generator Hub (%u/%u)\r", spec_.hubNet,
                spec_.hubNode);
  text += kludge;
  if (!area.empty()) {
    std::snprintf(kludge, sizeof kludge, "SEEN-BY: %u/%u %u\r\x01PATH: %u/%u\r", spec_.hubNet,
                  spec_.hubNode, spec_.ownNode, spec_.hubNet, spec_.hubNode);
    text += kludge;
  }
  return text;
}

mail::PackedMessage LoadGenerator::next() {
  const long serial = serial_++;
  // With netmailEvery at 50, serials 49, 99 and so on are net mail. They leave the current run
  // untouched, so it goes on afterwards.
  const bool netmail = spec_.netmailEvery > 0 && serial % spec_.netmailEvery == spec_.netmailEvery - 1;
  std::uniform_int_distribution<std::size_t> name(0, kNames.size() - 1);
  mail::PackedMessage m;
  m.origNode = spec_.hubNode;
  m.origNet = spec_.hubNet;
  m.destNode = spec_.ownNode;
  m.destNet = spec_.ownNet;
  m.attributes = netmail ? 0x0001 : 0x0000;
  m.from = kNames[name(rng_)];
  m.to = netmail ? "Sam Sysop" : (serial % 4 == 0 ? "All" : kNames[name(rng_)]);
  m.subject = words(8, 40);
  std::string area;
  if (!netmail) {
    if (runLeft_ == 0) {
      // Starting from -1, the first run gets index 0, which is AREA01; after the last area the
      // count wraps to the first.
      area_ = (area_ + 1) % std::max(spec_.areas, 1);
      // A runLength of 4 draws 1 to 7 messages, 4 on average. A runLength of 1 draws nothing from
      // the engine.
      std::uniform_int_distribution<long> run(1, 2L * std::max(spec_.runLength, 1) - 1);
      runLeft_ = spec_.runLength > 1 ? run(rng_) : 1;
    }
    --runLeft_;
    area = loadAreaTag(area_ + 1);
  }
  m.text = body(area, serial);
  return m;
}

std::string samplePacket() {
  mail::PacketHeader h;
  h.origNode = 1;
  h.origNet = 100;
  h.destNode = 5;
  h.destNet = 100;
  h.year = 1991;
  h.month = 4;
  h.day = 20;
  h.hour = 23;
  h.minute = 15;
  h.second = 42;
  h.baud = 9600;
  h.packetType = 2;

  std::vector<mail::PackedMessage> msgs;
  auto add = [&msgs](uint16_t origNode, uint16_t attributes, std::string date, std::string from,
                     std::string to, std::string subject, std::string text) {
    mail::PackedMessage m;
    m.origNode = origNode;
    m.origNet = 100;
    m.destNode = 5;
    m.destNet = 100;
    m.attributes = attributes;
    m.date = std::move(date);
    m.from = std::move(from);
    m.to = std::move(to);
    m.subject = std::move(subject);
    m.text = std::move(text);
    msgs.push_back(std::move(m));
  };
  // Shared by the echo messages only; the net mail message below carries its own shorter ending.
  // In SEEN-BY, 5 and 7 take their net from the 100/1 before them.
  const std::string tail =
      "--- Hub Mail 2.1\r * Origin: The Hub of Net 100 (100/1)\rSEEN-BY: 100/1 5 7\r\x01PATH: 100/1\r";
  // FIDONEWS comes first and again last, so a tosser must return to an area it has already left.
  add(1, 0x0000, "20 May 91  21:04:11", "Mary Major", "All", "Welcome to the net",
      "AREA:FIDONEWS\r\x01MSGID: 100/1 28a0b001\rHello everybody,\r\rThe new nodelist is out "
      "this week. Every system in net 100 should fetch it from the hub before the weekend, "
      "since the old one lists two nodes that have gone down.\r\rRegards, Mary\r" + tail);
  add(7, 0x0000, "20 May 91  22:30:02", "John Doe", "Sam Sysop", "Tosser question",
      "AREA:KQ_SUPPORT\r\x01MSGID: 100/7 28a0c002\r\x01REPLY: 100/5 28a0a010\rSam,\r\r"
      "Does KQMAIL keep the section open while several messages go to the same area?\r"
      "It seems much faster than the old one.\r\r-- John\r" + tail);
  add(7, 0x0000, "20 May 91  22:41:40", "John Doe", "All", "Lost area",
      "AREA:MYSTERY_ECHO\r\x01MSGID: 100/7 28a0c003\rThis echo is not carried by your board, "
      "so it lands in net mail.\r" + tail);
  // Without an AREA line this is net mail; the INTL line names the destination first, then the
  // origin.
  add(1, 0x0001, "20 May 91  23:01:19", "Mary Major", "Sam Sysop", "Your node listing",
      "\x01INTL 1:100/5 1:100/1\r\x01MSGID: 100/1 28a0b004\rHi Sam,\r\rPlease check your "
      "node entry: the baud rate listed is still 2400.\r\rMary\r--- Hub Mail 2.1\r");
  add(1, 0x0000, "20 May 91  23:10:55", "Mary Major", "All", "Reminder",
      "AREA:FIDONEWS\r\x01MSGID: 100/1 28a0b005\rDon't forget the net meeting on Saturday.\r" +
      tail);
  return mail::buildPacket(h, msgs);
}

}  // namespace kq::tools
