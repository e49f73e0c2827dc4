#pragma once
// The interactive question about a message flagged for deletion (-I).
#include <string_view>

#include "common/section.h"
#include "platform/console.h"

namespace kq::repack {

// Longest part of a body shown with the question.
constexpr std::size_t kPreviewBytes = 240;

class FlaggedQuestion {
 public:
  explicit FlaggedQuestion(Console& console) : console_(console) {}

  // Shows the message and asks whether to delete it; true means drop. Once
  // input has ended the message is kept, and so is every later flagged
  // message of the run, without asking again.
  bool drop(const MessageHeader& header, std::string_view firstPiece, int section);

  bool inputEnded() const { return inputEnded_; }

 private:
  void show(const MessageHeader& header, std::string_view firstPiece, int section);
  Console& console_;
  bool inputEnded_ = false;
};

// Message text as it may reach the operator's terminal: control characters
// other than tab and line feed (escape sequences, backspace, the bell) are
// shown as '.', so that a received message cannot drive the terminal.
std::string shownText(std::string_view text);

}  // namespace kq::repack
