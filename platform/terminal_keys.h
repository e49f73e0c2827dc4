#pragma once
// Terminal escape sequences of the extended keys (arrows, function keys,
// Home/End/PgUp/PgDn/Ins/Del) as the DOS scan codes that follow key 0.
// A pure function over the bytes read so far, so that the console's
// translation can be checked against byte tables.
#include <cstddef>
#include <string_view>

namespace kq {

struct EscapeMatch {
  enum Kind {
    Incomplete,   // a prefix of a sequence: more bytes may complete it
    Key,          // a known key: scanCode, `length` bytes long
    Unknown,      // a complete sequence of no DOS key: drop `length` bytes
    NotSequence,  // the Escape key itself; the bytes after it are keys of their own
  };
  Kind kind = NotSequence;
  int scanCode = 0;
  std::size_t length = 0;
};

// `bytes` begins with ESC (27); it holds what has been read so far.
EscapeMatch matchEscape(std::string_view bytes);

}  // namespace kq
