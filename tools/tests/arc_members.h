#pragma once
// Files that Debian's arc stores with each of its methods: random bytes it
// stores, runs it packs, text it crunches, and letters of a small alphabet
// in no order, which only squeezing makes smaller. Its own reader loses the
// last byte of many squeezed entries, so there are several of those, of
// sizes one byte apart.
#include <random>
#include <string>
#include <vector>

namespace kq::tools::testing {

inline std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < n) out += static_cast<char>(random() & 0xFF);
  return out;
}

// Sixteen letters at random: about four bits a byte, which squeezing gets
// and crunching does not.
inline std::string squeezable(std::size_t n) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::string out;
  while (out.size() < n) out += static_cast<char>('A' + random() % 16);
  return out;
}

inline std::string words(std::size_t n) {
  static const char* const kWords[] = {"echo ", "mail ", "packet ", "node ", "sysop ", "area ", "the "};
  std::mt19937 random(1991);
  std::string out;
  while (out.size() < n) out += kWords[random() % 7];
  return out;
}

// The contents, in the order of the names given to them.
inline std::vector<std::string> arcStowageContents() {
  std::vector<std::string> c = {randomBytes(3000, 1), std::string(50, 'A') + "BBB",
                                words(20000)};
  for (std::size_t n = 1000; n < 1008; ++n) c.push_back(squeezable(n));
  return c;
}

// How arc's listing ("arc v") names each method the contents get.
inline const std::vector<std::string>& arcStowages() {
  static const std::vector<std::string> kStowages = {"  --  ", "Packed", "Crunched", "Squeezed"};
  return kStowages;
}

}  // namespace kq::tools::testing
