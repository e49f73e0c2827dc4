#include "tools/user_file.h"

#include <algorithm>
#include <cstring>

namespace kq::tools {

std::array<uint8_t, 128> oldUserRecord(const std::string& caller, const std::string& date) {
  std::array<uint8_t, 128> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(0x80 + i);
  std::memset(&r[0], 0, 29);
  std::memcpy(&r[0], caller.data(), std::min<std::size_t>(caller.size(), 29));
  std::memset(&r[30], 0, 26);
  std::memcpy(&r[30], date.data(), std::min<std::size_t>(date.size(), 26));
  return r;
}

std::string oldUserFile(const std::vector<std::string>& callers) {
  std::string out;
  for (const std::string& c : callers) {
    const auto r = oldUserRecord(c);
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

std::string sampleOldUsers() {
  return oldUserFile({"SYSOP", "ANN LEE", "", "BOB MARSH", "CAROL DIAZ"});
}

std::string loadOldUsers(long records) {
  std::vector<std::string> callers;
  callers.reserve(static_cast<std::size_t>(std::max(records, 0L)));
  for (long i = 0; i < records; ++i) callers.push_back(i % 10 == 9 ? "" : "CALLER " + std::to_string(i));
  return oldUserFile(callers);
}

}  // namespace kq::tools
