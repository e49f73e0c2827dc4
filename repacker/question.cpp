/*
 * Puts a flagged message before the operator and turns a key into keep or drop. drop calls show
 * once, then repeats its prompt until it reads Y, N or the end of input. That last case sets a
 * flag which makes later calls keep their message at once, with nothing shown. Sender, recipient,
 * subject and body go through shownChar before they reach the console.
 */
#include "repacker/question.h"

#include <algorithm>
#include <cctype>

#include "common/format.h"

namespace kq::repack {
namespace {

// Takes an unsigned char so that bytes from 0x80 up pass unchanged; as negative values they would
// fall below 0x20 and become dots.
char shownChar(unsigned char c) {
  if (c == '\t' || c == '\n') return static_cast<char>(c);
  if (c < 0x20 || c == 0x7F) return '.';
  return static_cast<char>(c);
}

}  // namespace

std::string shownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) out += shownChar(c);
  return out;
}

void FlaggedQuestion::show(const MessageHeader& header, std::string_view firstPiece,
                           int section) {
  console_.clear();
  console_.print("\nMessage %ld in section %d is flagged for deletion.\n",
                 static_cast<long>(header.number()), section);
  std::string to = header.to();
  console_.print("Sender: %s  To: %s\nSubject: %s\n", shownText(header.from()).c_str(),
                 to.empty() ? "ALL" : shownText(to).c_str(), shownText(header.subject()).c_str());
  if (header.recipientRef() != 0 && header.receivedFlag() == 0) {
    console_.write("Message has not been received. ");
  }
  console_.write("Message Body starts:\n\n");
  // The least of three limits: a 1000-byte body with 256 bytes in firstPiece shows 240.
  std::size_t n = std::min<std::size_t>({kPreviewBytes, firstPiece.size(), header.bodyLength()});
  std::string preview;
  for (unsigned char c : firstPiece.substr(0, n)) {
    // shownChar would turn a carriage return into a dot, so it is handled first.
    if (c == '\r') {
      preview += "\r\n";
    } else {
      preview += shownChar(c);
    }
  }
  console_.write(preview);
}

bool FlaggedQuestion::drop(const MessageHeader& header, std::string_view firstPiece,
                           int section) {
  if (inputEnded_) return false;
  show(header, firstPiece, section);
  for (;;) {
    console_.write("\n\nDelete this Message (Y/N)? ");
    int key = console_.readKey();
    // An extended key takes two reads; the second is used up here, so that its code cannot pass
    // for an answer.
    if (key == key::kExtended) key = console_.readKey() == key::kEndOfInput ? key::kEndOfInput : 0;
    if (key == key::kEndOfInput) {
      inputEnded_ = true;
      console_.error(format("kqrepack: input ended at the question about message %ld in section "
                            "%d; it and every later flagged message are kept",
                            static_cast<long>(header.number()), section));
      return false;
    }
    char answer = static_cast<char>(std::toupper(key & 0xFF));
    if (key == 0) {
      console_.write("\n");  // an arrow or function key: nothing to echo
    } else {
      console_.print("%c\n", shownChar(static_cast<unsigned char>(answer)));
    }
    if (answer == 'Y') return true;
    if (answer == 'N') return false;
    console_.write("\a");
  }
}

}  // namespace kq::repack
