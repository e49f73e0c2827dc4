#include "doorfetch/answers.h"

namespace kq::doorfetch {

namespace {

bool lineEnd(int k) { return k == key::kEnter || k == '\n'; }

}  // namespace

// A line ended by CR LF (a pipe, a telnet caller) ends once, not twice.
int AnswerReader::nextKey() {
  for (;;) {
    int k;
    if (pending_) {
      k = *pending_;
      pending_.reset();
    } else {
      k = console_.readKey();
    }
    const bool secondHalf = afterCr_ && k == '\n';
    afterCr_ = k == key::kEnter;
    if (!secondHalf) return k;
  }
}

std::optional<std::string> AnswerReader::read() {
  std::string answer;
  for (;;) {
    if (answer.size() == kAnswerLength) {
      // A full answer: its line end goes with it, anything else stays.
      int k = nextKey();
      if (!lineEnd(k)) pending_ = k;
      break;
    }
    int k = nextKey();
    if (k == key::kEndOfInput) return std::nullopt;
    if (lineEnd(k)) break;
    bool erase = k == key::kBackspace;
    if (k == key::kExtended) {
      int scan = nextKey();
      if (scan == key::kEndOfInput) return std::nullopt;
      erase = scan == key::kLeft;
      if (!erase) continue;
    }
    if (erase) {
      if (!answer.empty()) {
        answer.pop_back();
        console_.write("\b \b");
      }
      continue;
    }
    // Control characters have no place in a name or parameter.
    if (k < 32 || k == 127 || k > 255) continue;
    answer += static_cast<char>(k);
    console_.write(answer.substr(answer.size() - 1));
  }
  console_.write("\r\n");
  return answer;
}

}  // namespace kq::doorfetch
