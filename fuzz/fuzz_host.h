#pragma once
// What the fuzz targets share: one test host for the whole run (its
// temporary directory is the current directory), a board whose sections
// live there, and an abort that names the broken rule.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/config.h"
#include "platform/testing/test_host.h"

namespace kq::fuzz {

inline testing::TestHost& host() {
  static testing::TestHost* h = new testing::TestHost;  // lives for the process
  return *h;
}

[[noreturn]] inline void broken(const std::string& rule) {
  std::fprintf(stderr, "fuzz: %s\n", rule.c_str());
  std::abort();
}

// Takes a plain text so that checks in the inner loops cost no allocation.
inline void check(bool ok, const char* rule) {
  if (!ok) broken(rule);
}

// NETMAIL, two echo areas whose names share a beginning, and a section
// without NETMAIL in its name; section files in the current directory.
inline Settings board() {
  Settings s;
  s.sectionPrefix = "";
  s.sections[0].name = "AREAONE Longer name";
  s.sections[1].name = "AREA";
  s.sections[2].name = "NETMAIL";
  s.sections[4].name = "FIDONEWS";
  return s;
}

inline void writeFile(const std::string& name, const uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) broken("cannot write " + name);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace kq::fuzz
