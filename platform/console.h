#pragma once
// The console: standard output carries exactly the programs' fixed texts,
// diagnostics go to standard error, keys are read raw without echo.
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace kq {

// Keys as DOS delivers them: a plain key is its byte; an extended key (arrows,
// function keys, Home/End/PgUp/PgDn/Ins/Del) is 0 followed by its scan code
// on the next read.
namespace key {
constexpr int kEndOfInput = -1;
constexpr int kExtended = 0;
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kEscape = 27;
// Scan codes that follow kExtended.
constexpr int kUp = 72, kDown = 80, kLeft = 75, kRight = 77;
constexpr int kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81, kIns = 82, kDel = 83;
constexpr int kF1 = 59;  // F1..F10 are 59..68; F11, F12 are 133, 134
}  // namespace key

class Console {
 public:
  virtual ~Console() = default;
  // Text for standard output, exactly as given.
  virtual void write(std::string_view text) = 0;
  // One diagnostic line for standard error (the line end is added).
  virtual void error(std::string_view line) = 0;
  // Clears the screen, only when standard output is a terminal.
  virtual void clear() = 0;
  // One key without echo; kEndOfInput once input has ended (and on every
  // later call: callers must end their dialog on it, never spin).
  virtual int readKey() = 0;
  // One byte of a key as the keyboard delivers it, for a program that shows
  // key codes: a terminal's escape sequence of an extended key arrives as 0
  // and then its scan code, every other byte exactly as it came (no Enter or
  // Backspace translation); kEndOfInput as for readKey. A console that knows
  // no raw bytes gives its keys.
  virtual int readByte() { return readKey(); }
  virtual void flush() {}

  // printf-style output to standard output.
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // A typed line of at most maxLength characters: Backspace and the left arrow
  // erase the last character, Enter ends the line, keys beyond the limit are
  // ignored. Each character is echoed, or echoMask in its place when it is not
  // 0 (passwords). Returns nullopt when input ends before Enter.
  std::optional<std::string> readLine(std::size_t maxLength, char echoMask = 0);
};

// Standard input and output of the process: raw key reads on a terminal with
// escape sequences translated to the DOS two-byte codes. The terminal's
// settings come back when the console ends, when the process exits, and when
// a signal ends it (any whose default action ends the process: a hangup,
// kill, a broken pipe, a timer or limit, a crash).
class PosixConsole : public Console {
 public:
  PosixConsole();
  ~PosixConsole() override;
  void write(std::string_view text) override;
  void error(std::string_view line) override;
  void clear() override;
  int readKey() override;
  int readByte() override;
  void flush() override;

 private:
  struct State;
  State* state_;
};

}  // namespace kq
