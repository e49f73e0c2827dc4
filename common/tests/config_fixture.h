#pragma once
// A synthetic system configuration file KQ-BBS.CFG for tests. By default
// every value line holds its own line number (so a value that lands in the
// wrong field shows where it came from), except line 5, the multitasker
// switch, which holds 0. Each value is followed by ';' (line 497 stays bare,
// as the board's setup program writes it) and every line ends with CR LF.
// Extra physical lines (empty ones, comments) can be put between value lines.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/config.h"

namespace kq::testing {

// Line numbers of a section's fields (section k = 1 to 80).
inline int sectionNameLine(int k) {
  if (k <= 10) return 40 + k;
  if (k <= 20) return 57 + k;
  if (k <= 40) return 112 + k;
  return 896 + k;
}
inline int sectionKindLine(int k) { return k <= 40 ? 200 + k : 696 + k; }
inline int feedNetLine(int k) { return k <= 40 ? 248 + k : 736 + k; }
inline int feedNodeLine(int k) { return k <= 40 ? 288 + k : 776 + k; }
inline int sendCodeLine(int k) { return k <= 40 ? 328 + k : 816 + k; }
// Purge levels: sections 1 to 39 and 41 to 80 (section 40 has no line).
inline int purgeLevelLine(int k) { return k <= 39 ? 446 + k : 856 + k; }

class ConfigFixture {
 public:
  explicit ConfigFixture(int lines = kKqmailValueLines) {
    values_.reserve(static_cast<std::size_t>(lines));
    for (int n = 1; n <= lines; ++n) values_.push_back(n == 5 ? "0" : std::to_string(n));
  }

  int lines() const { return static_cast<int>(values_.size()); }

  // The value of line n (1-based); an empty value is written as an empty line.
  ConfigFixture& set(int line, std::string value) {
    values_.at(static_cast<std::size_t>(line - 1)) = std::move(value);
    return *this;
  }
  const std::string& value(int line) const { return values_.at(static_cast<std::size_t>(line - 1)); }

  ConfigFixture& section(int k, std::string name, char kind, uint16_t feedNet, uint16_t feedNode,
                         std::string sendCode) {
    set(sectionNameLine(k), std::move(name));
    set(sectionKindLine(k), std::string(1, kind));
    set(feedNetLine(k), std::to_string(feedNet));
    set(feedNodeLine(k), std::to_string(feedNode));
    return set(sendCodeLine(k), std::move(sendCode));
  }
  ConfigFixture& ownAddress(uint16_t net, uint16_t node) {
    set(243, std::to_string(net));
    return set(242, std::to_string(node));
  }
  ConfigFixture& destAddress(uint16_t net, uint16_t node) {
    set(248, std::to_string(net));
    return set(247, std::to_string(node));
  }
  ConfigFixture& multitasker(bool on) { return set(5, on ? "1" : "0"); }
  ConfigFixture& baud(uint16_t b) { return set(38, std::to_string(b)); }
  ConfigFixture& sectionPrefix(std::string p) { return set(497, std::move(p)); }
  ConfigFixture& listingPath(std::string p) { return set(499, std::move(p)); }
  ConfigFixture& purgeLevel(int k, int level) { return set(purgeLevelLine(k), std::to_string(level)); }
  // LISTGEN's download paths 1 to 6.
  ConfigFixture& downloadPath(int n, std::string p) {
    static constexpr int kLines[] = {500, 498, 60, 61, 173, 174};
    return set(kLines[n - 1], std::move(p));
  }

  // A physical line written as given (without its line end) after value
  // line n (0 = before the first).
  ConfigFixture& insertAfter(int line, std::string raw) {
    extra_[line].push_back(std::move(raw));
    return *this;
  }

  // Writes "value;" lines (line 497 bare) when true, bare values when false.
  bool semicolons = true;
  std::string lineEnd = "\r\n";

  std::string text() const {
    std::string out;
    auto raw = [&](int after) {
      auto it = extra_.find(after);
      if (it == extra_.end()) return;
      for (const std::string& line : it->second) out += line + lineEnd;
    };
    raw(0);
    for (int n = 1; n <= lines(); ++n) {
      const std::string& v = values_[static_cast<std::size_t>(n - 1)];
      out += v;
      if (semicolons && n != 497 && !v.empty()) out += ';';
      out += lineEnd;
      raw(n);
    }
    return out;
  }

 private:
  std::vector<std::string> values_;
  std::map<int, std::vector<std::string>> extra_;
};

}  // namespace kq::testing
