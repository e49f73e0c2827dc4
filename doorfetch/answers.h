#pragma once
// A caller's answers at the prompts, read as a line input of 18 characters:
// a longer line leaves its rest in the input, where the next prompt reads
// it. What the caller types is echoed (the door's caller sees nothing else),
// Backspace and the left arrow erase, and the end of the line is echoed as
// CR LF.
#include <optional>
#include <string>

#include "platform/console.h"

namespace kq::doorfetch {

constexpr std::size_t kAnswerLength = 18;

class AnswerReader {
 public:
  explicit AnswerReader(Console& console) : console_(console) {}
  // nullopt when input ends before the answer does (the caller is gone).
  std::optional<std::string> read();

 private:
  int nextKey();

  Console& console_;
  std::optional<int> pending_;  // a key read beyond a full answer
  bool afterCr_ = false;
};

}  // namespace kq::doorfetch
