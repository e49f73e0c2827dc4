#include "platform/env.h"

#include <cstdlib>

namespace kq {

std::optional<std::string> PosixEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kq
