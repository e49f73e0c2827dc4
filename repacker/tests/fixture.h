#pragma once
// Section files and configuration files for the repacker's tests, built and
// checked byte by byte here rather than through the library under test.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kq::repack::testing {

// Entry time text of a UTC instant, as the board writes it.
std::string entryText(int64_t seconds);

// The test clock's start: Tue May 21 14:03:07 1991.
constexpr int64_t kNow = 674835787;
constexpr int64_t kHour = 3600, kDay = 86400;

struct Msg {
  int32_t number = 0;
  std::string entry = entryText(kNow - 20 * kDay);
  bool deleted = false;
  bool flagged = false;
  std::string body;
  std::string subject;
  std::string from = "Sysop";
  std::string to = "All";
  uint16_t recipientRef = 0;
  uint8_t received = 0;
  uint32_t boardField = 0x11223344;  // one of the board's fields, copied unchanged
};

// Messages 1..n, old, each with a body naming its number, subject "M<n>".
std::vector<Msg> numbered(int n);

// The board's own mail for the tests that run beside a toss: messages
// 1..n, old, each body `bodyLength` copies of a letter its number picks and
// a CR, those whose number is `deletedAt` modulo `deletedEvery` deleted.
std::vector<Msg> boardMail(int n, std::size_t bodyLength, int deletedEvery, int deletedAt);

// "MSGS/SEC%02d" (with ".TMP" for the repack's copy): section n below the
// test's drive C:.
std::string sectionFile(int n, bool temp = false);

// A section file: header, then the messages with correct next offsets.
std::string sectionBytes(const std::vector<Msg>& messages, int32_t highest, int32_t count);
// The usual header: highest = last number, count = size.
std::string sectionBytes(const std::vector<Msg>& messages);

// One message as stored (header and body), with a given next offset.
std::string messageBytes(const Msg& m, int32_t nextOffset);

struct Walked {
  int32_t highest = 0, count = 0;
  std::vector<Msg> messages;
  std::string problem;  // empty when the file is whole and consistent
  std::vector<int32_t> numbers() const;
};

// Walks a section file by its next-message offsets and checks every
// invariant: offsets agree with header and body lengths, the last one ends
// at the file's end, numbers ascend, none exceeds the highest, the count and
// highest number agree with the messages.
Walked walk(const std::string& bytes);

// A configuration file of 936 CR LF lines: "0" everywhere, the section path
// prefix on line 497, and the given lines replaced.
std::string configText(const std::string& prefix, const std::map<int, std::string>& lines = {});

// Line of the configured purge level of a section (none for 40).
int levelLine(int section);

uint32_t get32(const std::string& bytes, std::size_t at);

}  // namespace kq::repack::testing
