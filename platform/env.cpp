/*
 * Looks up environment variables and builds shared memory names from them or a fallback.
 */
#include "platform/env.h"

#include <cstdlib>

namespace kq {

std::optional<std::string> PosixEnvironment::get(std::string_view name) const {
  // The copy adds the terminating null that a view may lack.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string sharedMemoryName(const Environment& env, std::string_view variable,
                             std::string_view fallback) {
  std::string name = env.get(variable).value_or("");
  if (name.empty()) name = fallback;
  // front() requires that the fallback is not empty; "abc" becomes "/abc".
  if (name.front() != '/') name.insert(name.begin(), '/');
  return name;
}

}  // namespace kq
