/*
 * Drives the console's line editor and formatted output through FakeConsole, which takes its keys
 * from a script and collects what is printed in a string. The line cases compare both the returned
 * text and the exact echo, since the erase sequences are part of what the user sees. The last test
 * checks the double itself: its clear marker, its separate error list and its count of reads past
 * the end, on which the line tests rely.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::FakeConsole;

// Negative, so that script() can tell these markers from the character codes and expand them into
// two keys.
constexpr int L = -100;  // stands for the left arrow: 0 then 75 in the script
constexpr int F1 = -101;

// One typed line. A mask of 0 echoes the characters themselves, and a line of nullopt means the
// input ended before Enter, which differs from an empty line.
struct LineCase {
  const char* name;
  std::vector<int> keys;
  std::size_t limit;
  char mask;
  std::optional<std::string> line;
  std::string echo;
};

void script(FakeConsole& console, const std::vector<int>& keys) {
  for (int k : keys) {
    if (k == L) {
      console.typeKey(key::kExtended);
      console.typeKey(key::kLeft);
    } else if (k == F1) {
      console.typeKey(key::kExtended);
      console.typeKey(key::kF1);
    } else {
      console.typeKey(k);
    }
  }
}

TEST(ReadLine, EditsEchoesAndEndsAsTheDialogsNeed) {
  const LineCase cases[] = {
      {"plain", {'1', '0', '0', 13}, 5, 0, "100", "100"},
      {"line feed ends too", {'4', '2', 10}, 5, 0, "42", "42"},
      {"empty line", {13}, 5, 0, "", ""},
      {"backspace erases the last", {'1', '2', 8, '3', 13}, 5, 0, "13", "12\b \b3"},
      {"left arrow erases the last", {'a', 'b', L, 'c', 13}, 5, 0, "ac", "ab\b \bc"},
      {"backspace on an empty line does nothing", {8, 8, L, 'x', 13}, 5, 0, "x", "x"},
      {"erase everything and retype", {'a', 'b', 8, 8, 8, 'c', 13}, 5, 0, "c", "ab\b \b\b \bc"},
      {"keys beyond the limit are ignored", {'1', '2', '3', '4', '5', '6', '7', 13}, 5, 0, "12345",
       "12345"},
      {"room again after an erase", {'1', '2', '3', 8, '4', '5', 13}, 3, 0, "124", "123\b \b4"},
      {"other extended keys are ignored", {'a', F1, 'b', 13}, 5, 0, "ab", "ab"},
      {"control keys are ignored", {'a', 27, 3, 9, 'b', 13}, 5, 0, "ab", "ab"},
      {"password shown as asterisks", {'s', 'e', 'c', 8, 'r', 13}, 8, '*', "ser", "***\b \b*"},
      {"end of input before Enter", {'a', 'b'}, 5, 0, std::nullopt, "ab"},
      {"end of input right after 0", {'a', key::kExtended}, 5, 0, std::nullopt, "a"},
      {"end of input at once", {}, 5, 0, std::nullopt, ""},
      {"file name of 59 characters", std::vector<int>(70, 'F'), 59, 0, std::nullopt,
       std::string(59, 'F')},
  };
  // In "room again after an erase" the limit is 3: 1, 2 and 3 fill the line, 8 drops the 3 and
  // echoes "\b \b", 4 takes the free place and 5 is ignored without an echo, giving "124".
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    script(console, c.keys);
    EXPECT_EQ(console.readLine(c.limit, c.mask), c.line);
    EXPECT_EQ(console.out, c.echo);
    // End of input is read once: the line gives up, it does not spin.
    EXPECT_LE(console.readsAfterEnd, 1);
  }
}

TEST(ReadLine, LeavesTheKeysAfterEnterForTheNextRead) {
  FakeConsole console;
  console.type("12\r34\r");
  EXPECT_EQ(console.readLine(5), "12");
  EXPECT_EQ(console.readLine(5), "34");
  // Both Enters are used up, so this read meets the end of input and returns no line.
  EXPECT_EQ(console.readLine(5), std::nullopt);
  EXPECT_EQ(console.readsAfterEnd, 1);
}

// The programs' own forms, "%04.4x" among them (its '0' flag is moot with a
// precision, which GCC warns about).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
TEST(ConsolePrint, FormatsLikePrintf) {
  FakeConsole console;
  // 100 is hex 64, so the first number prints as 0064; the precision in %-12.12s cuts the 16
  // letters to 12.
  console.print("%s\\%04.4x%04.4x.%cLO|%-12.12s|%3d|%ld", "C:\\OUT", 100, 5, 'C', "ABCDEFGHIJKLMNOP", 7,
                65536L);
  EXPECT_EQ(console.out, "C:\\OUT\\00640005.CLO|ABCDEFGHIJKL|  7|65536");
  console.out.clear();
  std::string longText(5000, 'x');
  // Text this long has to come out whole, so print must not cut its result at some smaller buffer
  // size.
  console.print("%s!", longText.c_str());
  EXPECT_EQ(console.out, longText + "!");
}
#pragma GCC diagnostic pop

TEST(FakeConsole, RecordsClearsAndErrorsApartFromOutput) {
  FakeConsole console;
  console.write("a");
  console.clear();
  console.write("b");
  console.error("stderr line");
  EXPECT_EQ(console.out, std::string("a") + FakeConsole::kClearMarker + "b");
  EXPECT_EQ(console.clears, 1);
  EXPECT_EQ(console.errors, std::vector<std::string>{"stderr line"});
  EXPECT_EQ(console.readKey(), key::kEndOfInput);
  // The end of input can be read again and gives the same key, and each such read is counted.
  EXPECT_EQ(console.readKey(), key::kEndOfInput);
  EXPECT_EQ(console.readsAfterEnd, 2);
}

}  // namespace
}  // namespace kq
