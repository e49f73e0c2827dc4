#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "platform/terminal_keys.h"

namespace kq {

void Console::print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
    write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  va_end(again);
}

// Enter is not echoed: the prompts that follow a typed line begin with
// their own line ends.
std::optional<std::string> Console::readLine(std::size_t maxLength, char echoMask) {
  std::string line;
  for (;;) {
    int k = readKey();
    if (k == key::kEndOfInput) return std::nullopt;
    if (k == key::kEnter || k == '\n') return line;
    bool erase = k == key::kBackspace;
    if (k == key::kExtended) {
      int scan = readKey();
      if (scan == key::kEndOfInput) return std::nullopt;
      erase = scan == key::kLeft;  // every other extended key is ignored
      if (!erase) continue;
    }
    if (erase) {
      if (!line.empty()) {
        line.pop_back();
        write("\b \b");
      }
      continue;
    }
    // Control keys other than the editing ones have no place in a line.
    if (k < 32 || k == 127 || k > 255 || line.size() >= maxLength) continue;
    line += static_cast<char>(k);
    char shown = echoMask ? echoMask : static_cast<char>(k);
    write(std::string_view(&shown, 1));
  }
}

namespace {

constexpr int kEscapeWaitMs = 50;  // the bytes of one key arrive together

// Every signal whose default action ends the process: a terminal left raw
// by a timer, a file size limit, a user signal or a crash is as unusable as
// one left by a hangup.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGABRT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL,
                                  SIGSYS,  SIGTRAP, SIGILL,  SIGSEGV, SIGBUS,    SIGFPE};
constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// The terminal's settings before raw mode, for the ways out of a process
// that do not unwind (std::exit, a signal that ends it). The terminal is one
// per process, so this is the one place that keeps process-wide state; it is
// initialised before main, so that a signal handler may read it.
struct SavedTerminal {
  volatile sig_atomic_t active = false;
  bool registered = false;  // restoreTerminal runs at exit
  termios settings{};
  // The signals whose default action (ending the process) we took over,
  // with what they had before.
  bool handled[kSignalCount] = {};
  struct sigaction previous[kSignalCount] = {};
};

constinit SavedTerminal savedTerminal{};

void putSignalsBack() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (!savedTerminal.handled[i]) continue;
    sigaction(kEndingSignals[i], &savedTerminal.previous[i], nullptr);
    savedTerminal.handled[i] = false;
  }
}

void restoreTerminal() {
  if (savedTerminal.active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal.settings);
    savedTerminal.active = false;
  }
  putSignalsBack();
}

// A signal that would end the process in raw mode: the terminal's settings
// first, then the signal's own ending (the process dies of it, as its
// parent expects).
void restoreAndEnd(int signal) {
  if (savedTerminal.active) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal.settings);
  savedTerminal.active = false;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered when the handler returns
}

// Takes over the signals that still end the process by default; ignored
// signals and a program's own handlers are left alone.
void catchEndingSignals() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction now {};
    if (sigaction(kEndingSignals[i], nullptr, &now) != 0 || now.sa_handler != SIG_DFL ||
        (now.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction mine {};
    mine.sa_handler = restoreAndEnd;
    sigfillset(&mine.sa_mask);
    savedTerminal.previous[i] = now;
    savedTerminal.handled[i] = sigaction(kEndingSignals[i], &mine, nullptr) == 0;
  }
}

}  // namespace

struct PosixConsole::State {
  bool inTerminal = false;
  bool outTerminal = false;
  bool raw = false;
  bool ended = false;
  bool lastWasCr = false;
  std::string bytes;       // read but not yet turned into keys
  std::deque<int> queued;  // scan codes waiting behind a 0

  // Raw mode on first use: no echo, no line editing, no signal keys
  // (Ctrl-C arrives as byte 3), CR not turned into LF. Output processing
  // stays on, so "\n" still starts a new line.
  void enterRaw() {
    if (raw || !inTerminal) return;
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    savedTerminal.settings = t;
    savedTerminal.active = true;
    if (!savedTerminal.registered) savedTerminal.registered = std::atexit(restoreTerminal) == 0;
    catchEndingSignals();
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    raw = true;
  }

  // One more byte into `bytes`; waits at most waitMs (forever when < 0).
  // False at the end of input or when the wait runs out.
  bool readByte(int waitMs) {
    if (ended) return false;
    if (waitMs >= 0) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int r;
      do r = poll(&p, 1, waitMs); while (r < 0 && errno == EINTR);
      if (r <= 0) return false;
    }
    unsigned char c;
    ssize_t n;
    do n = ::read(STDIN_FILENO, &c, 1); while (n < 0 && errno == EINTR);
    if (n != 1) {
      ended = true;
      return false;
    }
    bytes += static_cast<char>(c);
    return true;
  }

  // The next byte as it came; only an extended key's escape sequence is
  // turned into 0 and its scan code.
  int nextRawByte() {
    if (!queued.empty()) {
      int k = queued.front();
      queued.pop_front();
      return k;
    }
    if (bytes.empty() && !readByte(-1)) return key::kEndOfInput;
    if (bytes[0] == 27) {
      EscapeMatch m = matchEscape(bytes);
      while (m.kind == EscapeMatch::Incomplete && readByte(kEscapeWaitMs)) m = matchEscape(bytes);
      if (m.kind == EscapeMatch::Key) {
        bytes.erase(0, m.length);
        queued.push_back(m.scanCode);
        return key::kExtended;
      }
    }
    // The Escape key, an unknown sequence or one cut short: its bytes one by one.
    unsigned char b = static_cast<unsigned char>(bytes[0]);
    bytes.erase(0, 1);
    lastWasCr = false;
    return b;
  }

  int nextKey() {
    if (!queued.empty()) {
      int k = queued.front();
      queued.pop_front();
      return k;
    }
    for (;;) {
      if (bytes.empty() && !readByte(-1)) return key::kEndOfInput;
      unsigned char b = static_cast<unsigned char>(bytes[0]);
      if (b != 27) {
        bytes.erase(0, 1);
        bool afterCr = lastWasCr;
        lastWasCr = b == '\r';
        if (b == '\n') {
          // CR LF from a file or pipe is one Enter, not an Enter and an
          // empty line.
          if (afterCr && !inTerminal) continue;
          if (inTerminal) return key::kEnter;
        }
        if (b == 0) {  // Ctrl-@: DOS reads it as the extended key 3
          queued.push_back(3);
          return key::kExtended;
        }
        return b == 127 ? key::kBackspace : b;
      }
      lastWasCr = false;
      EscapeMatch m = matchEscape(bytes);
      while (m.kind == EscapeMatch::Incomplete && readByte(kEscapeWaitMs)) m = matchEscape(bytes);
      switch (m.kind) {
        case EscapeMatch::Key:
          bytes.erase(0, m.length);
          queued.push_back(m.scanCode);
          return key::kExtended;
        case EscapeMatch::Unknown:
          bytes.erase(0, m.length);
          continue;
        default:
          bytes.erase(0, 1);
          return key::kEscape;
      }
    }
  }
};

PosixConsole::PosixConsole() : state_(new State) {
  state_->inTerminal = isatty(STDIN_FILENO) == 1;
  state_->outTerminal = isatty(STDOUT_FILENO) == 1;
}

PosixConsole::~PosixConsole() {
  flush();
  if (state_->raw) restoreTerminal();
  delete state_;
}

void PosixConsole::write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void PosixConsole::error(std::string_view line) {
  flush();
  // One line, whatever it names: control bytes (of a received file name,
  // say) are shown as \xNN, so that none can drive the terminal or forge a
  // line of its own. Bytes above 127 stay, for names in UTF-8.
  std::string text;
  text.reserve(line.size() + 1);
  for (unsigned char c : line) {
    if (c < ' ' || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    } else {
      text += static_cast<char>(c);
    }
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void PosixConsole::clear() {
  if (state_->outTerminal) write("\x1b[2J\x1b[H");
}

int PosixConsole::readKey() {
  flush();
  state_->enterRaw();
  return state_->nextKey();
}

int PosixConsole::readByte() {
  flush();
  state_->enterRaw();
  return state_->nextRawByte();
}

void PosixConsole::flush() { std::fflush(stdout); }

}  // namespace kq
