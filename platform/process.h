#pragma once
// Starting outside programs. A command line for the command processor is
// built from two kinds of text kept apart: operator text (a command the
// sysop configured, taken as shell text) and outside text (paths and names
// the programs build or receive, answers of a caller), which always reaches
// the shell quoted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kq {

class CommandLine {
 public:
  struct Piece {
    std::string text;
    bool outside = false;
  };

  // Operator text: split into words at blanks; words that look like paths
  // are resolved (and DOS wildcards in them expanded), the first word is
  // found case-insensitively along PATH, everything else passes to the
  // shell as written (redirections "<" and ">" included).
  CommandLine& op(std::string_view text);
  // Outside text: becomes part of the current word (no blank is added) and
  // is always quoted; resolved as a path when it looks like one, never
  // taken for a device (a file found named COM1 is that file).
  CommandLine& outside(std::string_view text);

  // The line as the DOS program formats it, for display and length checks.
  std::string text() const;
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the line through the command processor (/bin/sh -c unless COMSPEC
  // names another) and waits; returns its exit status, or -1 when it could
  // not be started or ended by a signal.
  virtual int runShell(const CommandLine& line) = 0;
  // Starts a program directly, never through a shell, and waits. A bare
  // name is looked for along the absolute directories of PATH only (in each
  // NAME.COM, NAME.EXE, then a host executable NAME, case-insensitive): the
  // current directory often holds what callers uploaded, so a file there
  // named like the program must never run. A name with a path is taken
  // where it points. The tail's operator text is split at blanks into
  // arguments; outside text stays within its argument whatever it holds;
  // words that look like paths are resolved, device names of the
  // operator text mapped, and
  // wildcards reach the program as written, as DOS programs expand them
  // themselves. Returns the exit code (-1 when a signal ended it), or
  // nullopt when the program cannot be found or started.
  virtual std::optional<int> runProgram(std::string_view name, const CommandLine& tail) = 0;
};

class Environment;
class PathResolver;
class FileSystem;

// The shell text a command line becomes on the host; separate so that its
// rules can be tested without starting anything.
std::string hostShellText(const CommandLine& line, PathResolver& paths, FileSystem& fs,
                          const Environment& env);

// The host file for a DOS device name ("COM1".."COM4", "NUL", in any case,
// with or without a trailing colon): KQ_COMn or /dev/ttyS0../dev/ttyS3, and
// /dev/null; nullopt for any other word.
std::optional<std::string> deviceHostPath(std::string_view word, const Environment& env);

class PosixProcessRunner : public ProcessRunner {
 public:
  PosixProcessRunner(const Environment& env, PathResolver& paths, FileSystem& fs);
  int runShell(const CommandLine& line) override;
  std::optional<int> runProgram(std::string_view name, const CommandLine& tail) override;

 private:
  const Environment& env_;
  PathResolver& paths_;
  FileSystem& fs_;
};

}  // namespace kq
