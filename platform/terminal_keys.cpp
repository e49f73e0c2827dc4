#include "platform/terminal_keys.h"

#include "platform/console.h"

namespace kq {
namespace {

constexpr char kEsc = 27;
// Longer "sequences" are noise, not keys: the Escape key and what follows.
constexpr std::size_t kMaxSequence = 32;

// Final letters of CSI and SS3 key sequences (xterm, VT220, rxvt).
int letterKey(char c) {
  switch (c) {
    case 'A': return key::kUp;
    case 'B': return key::kDown;
    case 'C': return key::kRight;
    case 'D': return key::kLeft;
    case 'H': return key::kHome;
    case 'F': return key::kEnd;
    case 'P': return key::kF1;
    case 'Q': return key::kF1 + 1;
    case 'R': return key::kF1 + 2;
    case 'S': return key::kF1 + 3;
    case 'Z': return 15;  // Shift-Tab (back tab)
    default: return 0;
  }
}

// The number of "ESC [ n ~" sequences.
int tildeKey(int n) {
  switch (n) {
    case 1: case 7: return key::kHome;
    case 2: return key::kIns;
    case 3: return key::kDel;
    case 4: case 8: return key::kEnd;
    case 5: return key::kPgUp;
    case 6: return key::kPgDn;
    case 11: case 12: case 13: case 14: case 15: return key::kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return key::kF1 + 5 + (n - 17);
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

EscapeMatch done(int scanCode, std::size_t length) {
  if (scanCode == 0) return {EscapeMatch::Unknown, 0, length};
  return {EscapeMatch::Key, scanCode, length};
}

// "ESC [" parameters intermediates final; modifier parameters ("1;5A") are
// dropped, so Ctrl-Up reads as Up.
EscapeMatch matchCsi(std::string_view b) {
  if (b.size() < 3) return {EscapeMatch::Incomplete};
  if (b[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (b.size() < 4) return {EscapeMatch::Incomplete};
    int code = (b[3] >= 'A' && b[3] <= 'E') ? key::kF1 + (b[3] - 'A') : 0;
    return done(code, 4);
  }
  int first = -1;  // the first numeric parameter
  bool inFirst = true;
  for (std::size_t i = 2; i < b.size() && i < kMaxSequence; ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c >= '0' && c <= '9') {
      if (inFirst) first = (first < 0 ? 0 : first) * 10 + (c - '0');
      if (first > 1000) return {EscapeMatch::NotSequence};
      continue;
    }
    if (c >= 0x3A && c <= 0x3F) { inFirst = false; continue; }  // ; : < = > ?
    if (c >= 0x20 && c <= 0x2F) { inFirst = false; continue; }  // intermediates
    if (c >= 0x40 && c <= 0x7E) {
      return done(c == '~' ? tildeKey(first) : letterKey(static_cast<char>(c)), i + 1);
    }
    return {EscapeMatch::NotSequence};  // a control byte or the like: no sequence
  }
  if (b.size() >= kMaxSequence) return {EscapeMatch::NotSequence};
  return {EscapeMatch::Incomplete};
}

// "ESC O x": the application-mode cursor keys and F1..F4.
EscapeMatch matchSs3(std::string_view b) {
  if (b.size() < 3) return {EscapeMatch::Incomplete};
  unsigned char c = static_cast<unsigned char>(b[2]);
  if (c < 0x40 || c > 0x7E) return {EscapeMatch::NotSequence};
  return done(letterKey(static_cast<char>(c)), 3);
}

}  // namespace

EscapeMatch matchEscape(std::string_view bytes) {
  if (bytes.empty() || bytes[0] != kEsc) return {EscapeMatch::NotSequence};
  if (bytes.size() < 2) return {EscapeMatch::Incomplete};
  if (bytes[1] == '[') return matchCsi(bytes);
  if (bytes[1] == 'O') return matchSs3(bytes);
  return {EscapeMatch::NotSequence};
}

}  // namespace kq
