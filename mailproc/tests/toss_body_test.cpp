// The stored form of message texts: line ends, wrapping, dropped bytes.
#include <gtest/gtest.h>

#include <string>

#include "mailproc/tosser.h"

namespace kq::mail {
namespace {

struct BodyCase {
  const char* name;
  std::string text;      // from the text position up to the text's NUL
  std::string expected;  // the stored body
};

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// 100 characters of words: "word01 word02 ..." (7 characters each with the blank).
std::string words(int count) {
  std::string r;
  for (int i = 1; i <= count; ++i) r += (i > 1 ? " " : "") + std::string("word") + (i < 10 ? "0" : "") + std::to_string(i);
  return r;
}

TEST(StoredBody, LineEndsAndDroppedBytes) {
  const BodyCase cases[] = {
      {"empty text", "", ""},
      {"CR lines", "Hello\rWorld\r", "Hello\rWorld\r"},
      {"CR LF lines", "Hello\r\nWorld\r\n", "Hello\rWorld\r"},
      {"LF only text ends at its NUL", "Hello\nWorld\n", "Hello\rWorld\r"},
      {"text ending in an empty CR LF line", "Hi\r\n\r\n", "Hi\r\r"},
      {"last line without line end", "Hi\rthere", "Hi\rthere\r"},
      {"empty line kept", "A\r\rB\r", "A\r\rB\r"},
      {"every empty line of a run kept", "A\r\r\rB\r", "A\r\r\rB\r"},
      {"four empty lines kept", "A\r\r\r\r\rB\r", "A\r\r\r\r\rB\r"},
      {"empty lines before a CR LF line kept", "A\r\r\r\nB\r", "A\r\r\rB\r"},
      {"empty lines after the AREA line kept", "\r\r\rHello\r", "\r\r\rHello\r"},
      {"empty CR LF lines kept", "A\r\n\r\n\r\nB\r\n", "A\r\r\rB\r"},
      {"echo text starts at the AREA line's CR", "\rHello\r", "\rHello\r"},
      {"echo text with CR LF after the AREA line", "\r\nHello\r\n", "\rHello\r"},
      {"trailing blanks removed", "Hello   \rX  \r", "Hello\rX\r"},
      {"0xFF dropped", "He\xFFllo\r", "Hello\r"},
      {"soft CR inside a line dropped", "He\x8Dllo\r", "Hello\r"},
      {"soft CR and LF end a line", "One\x8D\nTwo\r", "One\rTwo\r"},
      {"control lines kept", "\x01MSGID: 1:100/7 1\rSEEN-BY: 100/5\rPATH: 100/7\r",
       "\x01MSGID: 1:100/7 1\rSEEN-BY: 100/5\rPATH: 100/7\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(storedBody(c.text), c.expected) << c.name;
}

TEST(StoredBody, SoftCrBeforeLfAtLineEnd) {
  // A line of exactly 79 characters followed by 0x8D LF: the pair ends the
  // line, which is stored whole.
  const std::string line(79, 'x');
  EXPECT_EQ(storedBody(line + "\x8D\nnext\r"), line + "\r" + "next\r");
}

TEST(StoredBody, Wrapping) {
  const std::string hundred = words(14);  // 14 * 7 - 1 = 97 characters
  ASSERT_GT(hundred.size(), 79u);
  const BodyCase cases[] = {
      // Cut at the last blank before 79; the rest begins the next line.
      {"long line with blanks", hundred + "\r",
       words(11) + "\r" + "word12 word13 word14\r"},
      // A line reaching 79 exactly where it ends is stored whole.
      {"79 characters then CR", std::string(70, 'a') + " bbbbbbbb\rnext\r",
       std::string(70, 'a') + " bbbbbbbb\rnext\r"},
      {"79 characters then the NUL", std::string(70, 'a') + " bbbbbbbb",
       std::string(70, 'a') + " bbbbbbbb\r"},
      // A word of 79 or more characters is cut after its 79th character.
      {"word of 100 characters", std::string(100, 'z') + "\r",
       std::string(79, 'z') + "\r" + std::string(21, 'z') + "\r"},
      {"word of 200 characters", std::string(200, 'z') + "\r",
       std::string(79, 'z') + "\r" + std::string(79, 'z') + "\r" + std::string(42, 'z') + "\r"},
      // Blanks around the cut are not kept on either side.
      {"several blanks at the cut", std::string(75, 'a') + "     " + std::string(10, 'b') + "\r",
       std::string(75, 'a') + "\r" + " " + std::string(10, 'b') + "\r"},
      {"blanks before a long word", "   " + std::string(90, 'q') + "\r",
       "   " + std::string(76, 'q') + "\r" + std::string(14, 'q') + "\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(storedBody(c.text), c.expected) << c.name;
}

TEST(StoredBody, NoStoredLineLongerThan79) {
  const std::string texts[] = {repeat("abc defgh ", 50) + "\r", std::string(1000, 'x'),
                               repeat("y", 78) + " " + repeat("z", 300) + "\r\n" + words(40)};
  for (const auto& text : texts) {
    const std::string body = storedBody(text);
    std::size_t start = 0, chars = 0;
    for (std::size_t i = 0; i < body.size(); ++i)
      if (body[i] == '\r') {
        EXPECT_LE(i - start, 79u);
        start = i + 1;
      } else if (body[i] != ' ') {
        ++chars;
      }
    // Nothing but blanks is lost.
    std::size_t textChars = 0;
    for (char c : text)
      if (c != ' ' && c != '\r' && c != '\n') ++textChars;
    EXPECT_EQ(chars, textChars);
    EXPECT_EQ(body.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace kq::mail
