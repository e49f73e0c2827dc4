/*
 * Looks settings up by exact name; an absent one gives nullopt, not an empty string.
 */
#include "platform/testing/test_host.h"

namespace kq::testing {

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kq::testing
