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

// The name of a POSIX shared memory object from the setting `variable`
// (`fallback` when it is unset or empty), with the leading slash that
// shm_open() wants.
std::string sharedMemoryName(const Environment& env, std::string_view variable,
                             std::string_view fallback);

// Reads the real process environment.
class PosixEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace kq
