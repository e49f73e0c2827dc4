#pragma once
// The process environment as the programs see it: drive mappings (KQ_DRIVE_X),
// PATH, COMSPEC, serial port mappings (KQ_COMn) and TZ.
#include <optional>
#include <string>
#include <string_view>

namespace kq {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// Reads the real process environment.
class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace kq
