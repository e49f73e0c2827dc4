#include "platform/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace kq {
namespace {

struct EscapeCase {
  std::string bytes;
  EscapeMatch::Kind kind;
  int scanCode;
  std::size_t length;
};

constexpr auto K = EscapeMatch::Key;
constexpr auto I = EscapeMatch::Incomplete;
constexpr auto U = EscapeMatch::Unknown;
constexpr auto N = EscapeMatch::NotSequence;

TEST(MatchEscape, TranslatesTheKeysOfCommonTerminals) {
  const EscapeCase cases[] = {
      // Cursor keys, normal and application mode.
      {"\x1b[A", K, key::kUp, 3},
      {"\x1b[B", K, key::kDown, 3},
      {"\x1b[C", K, key::kRight, 3},
      {"\x1b[D", K, key::kLeft, 3},
      {"\x1bOA", K, key::kUp, 3},
      {"\x1bOD", K, key::kLeft, 3},
      // Home and End in their three spellings.
      {"\x1b[H", K, key::kHome, 3},
      {"\x1b[F", K, key::kEnd, 3},
      {"\x1bOH", K, key::kHome, 3},
      {"\x1bOF", K, key::kEnd, 3},
      {"\x1b[1~", K, key::kHome, 4},
      {"\x1b[4~", K, key::kEnd, 4},
      {"\x1b[7~", K, key::kHome, 4},
      {"\x1b[8~", K, key::kEnd, 4},
      // The editing block.
      {"\x1b[2~", K, key::kIns, 4},
      {"\x1b[3~", K, key::kDel, 4},
      {"\x1b[5~", K, key::kPgUp, 4},
      {"\x1b[6~", K, key::kPgDn, 4},
      // Function keys: SS3 F1-F4, VT220 numbers, Linux console F1-F5.
      {"\x1bOP", K, 59, 3},
      {"\x1bOQ", K, 60, 3},
      {"\x1bOR", K, 61, 3},
      {"\x1bOS", K, 62, 3},
      {"\x1b[11~", K, 59, 5},
      {"\x1b[15~", K, 63, 5},
      {"\x1b[17~", K, 64, 5},
      {"\x1b[18~", K, 65, 5},
      {"\x1b[19~", K, 66, 5},
      {"\x1b[20~", K, 67, 5},
      {"\x1b[21~", K, 68, 5},
      {"\x1b[23~", K, 133, 5},
      {"\x1b[24~", K, 134, 5},
      {"\x1b[[A", K, 59, 4},
      {"\x1b[[E", K, 63, 4},
      // Modifiers are dropped: Ctrl-Up reads as Up, Shift-F1 as F1.
      {"\x1b[1;5A", K, key::kUp, 6},
      {"\x1b[1;2P", K, 59, 6},
      {"\x1b[3;5~", K, key::kDel, 6},
      {"\x1b[Z", K, 15, 3},
      // Only the sequence is taken; what follows is the next key.
      {"\x1b[Axyz", K, key::kUp, 3},
  };
  for (const EscapeCase& c : cases) {
    EscapeMatch m = matchEscape(c.bytes);
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.scanCode, c.scanCode);
    EXPECT_EQ(m.length, c.length);
  }
}

TEST(MatchEscape, TellsPrefixesUnknownSequencesAndTheEscapeKeyApart) {
  const EscapeCase cases[] = {
      {"\x1b", I, 0, 0},
      {"\x1b[", I, 0, 0},
      {"\x1bO", I, 0, 0},
      {"\x1b[1", I, 0, 0},
      {"\x1b[15", I, 0, 0},
      {"\x1b[1;5", I, 0, 0},
      {"\x1b[[", I, 0, 0},
      // Complete, but no DOS key: dropped whole.
      {"\x1b[99~", U, 0, 5},
      {"\x1b[G", U, 0, 3},
      {"\x1bOx", U, 0, 3},
      {"\x1b[[Z", U, 0, 4},
      // The Escape key alone, or followed by a key of its own.
      {"\x1bx", N, 0, 0},
      {"\x1b\x1b", N, 0, 0},
      {"\x1b[\r", N, 0, 0},
      {"\x1bO\x01", N, 0, 0},
      {"\x1b[" + std::string(40, '1'), N, 0, 0},
  };
  for (const EscapeCase& c : cases) {
    EscapeMatch m = matchEscape(c.bytes);
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(m.kind, c.kind);
    if (c.kind == U) {
      EXPECT_EQ(m.length, c.length);
    }
  }
}

}  // namespace
}  // namespace kq
