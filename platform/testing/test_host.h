#pragma once
// Test doubles for the host services and a Host assembled from them. Files
// are real: tests work in a fresh temporary directory through the POSIX file
// system; the clock, console, process start and machine are doubles.
#include <deque>
#include <ostream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/keyboard_flags.h"

namespace kq {
// How a test failure shows a file error: its kind and the host's words.
void PrintTo(const FileError& e, std::ostream* out);
}  // namespace kq

namespace kq::testing {

class MapEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// Seconds since 1970 of a date and time in universal time; month 1..12.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A settable clock; sleep() advances it and records the request.
class FakeClock : public Clock {
 public:
  int64_t now() override { return now_; }
  DateTime local(int64_t seconds) override;  // UTC, whatever TZ says
  void sleep(int seconds) override;
  void set(int64_t seconds) { now_ = seconds; }
  // Sets the clock to a local (here: UTC) date and time; month 0..11.
  void setLocal(int year, int month, int day, int hour, int minute, int second);
  std::vector<int> sleeps;
  std::function<void()> onSleep;  // e.g. release a held file after the first wait

 private:
  int64_t now_ = 674834587;  // Tue May 21 14:03:07 1991 UTC
};

// Sets TZ for the life of the object (the zone of the real clock and of
// the DOS stamps), then puts the setting back.
class ZoneSetting {
 public:
  explicit ZoneSetting(const char* zone);
  ~ZoneSetting();
  ZoneSetting(const ZoneSetting&) = delete;
  ZoneSetting& operator=(const ZoneSetting&) = delete;

 private:
  std::optional<std::string> old_;
};

// Captures output; keys come from a script, then end of input.
class FakeConsole : public Console {
 public:
  void write(std::string_view text) override { out += text; }
  void error(std::string_view line) override;
  void clear() override;
  int readKey() override;
  void type(std::string_view keys) { for (unsigned char c : keys) keys_.push_back(c); }
  void typeKey(int code) { keys_.push_back(code); }
  // Output with every clear() shown as this marker.
  static constexpr const char* kClearMarker = "<CLS>";
  std::string out;
  std::vector<std::string> errors;
  int clears = 0;
  int readsAfterEnd = 0;  // reads that returned kEndOfInput

 private:
  std::deque<int> keys_;
};

// Records every start; a handler decides the result (default 0) and may act
// like the program (create files, say).
class FakeProcessRunner : public ProcessRunner {
 public:
  struct ShellCall {
    std::string text;  // CommandLine::text()
    CommandLine line;
  };
  struct ProgramCall {
    std::string name, tail;  // tail: CommandLine::text()
    CommandLine line;
  };
  int runShell(const CommandLine& line) override;
  std::optional<int> runProgram(std::string_view name, const CommandLine& tail) override;

  std::vector<ShellCall> shellCalls;
  std::vector<ProgramCall> programCalls;
  std::function<int(const CommandLine&)> onShell;
  std::function<std::optional<int>(std::string_view, const CommandLine&)> onProgram;
};

// Records interrupt calls with their registers in and out; scripted answers
// per interrupt number and AX (or AH) decide what comes back.
class RecordingMachine : public Machine {
 public:
  explicit RecordingMachine(HostServices services = {}) : base(services) {}
  struct Call {
    uint8_t number;
    Regs in;
    Regs out;
  };
  void interrupt(uint8_t number, Regs& regs) override;
  uint8_t peek(uint16_t segment, uint16_t offset) override;
  bool poke(uint16_t segment, uint16_t offset, uint8_t value) override;
  FarPtr getVector(uint8_t number) override;
  void setVector(uint8_t number, FarPtr address, Handler handler) override;
  void callFar(FarPtr address, Regs& regs) override;
  void stayResident(uint16_t paragraphs, uint8_t exitCode) override;

  // Called for every interrupt before it is recorded; may change registers.
  std::function<void(uint8_t, Regs&)> answer;
  std::vector<Call> calls;
  HostMachine base;  // memory, vectors and plain-DOS answers when `answer` is empty
                     // and the request to stay resident, recorded here too
  std::optional<std::pair<uint16_t, uint8_t>> resident;
};

// A file that passes every call on to another one; tests derive from it and
// override only the calls they watch or make fail.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  int64_t read(void* b, std::size_t n) override { return inner_->read(b, n); }
  bool write(const void* d, std::size_t n) override { return inner_->write(d, n); }
  bool seek(int64_t o) override { return inner_->seek(o); }
  int64_t tell() override { return inner_->tell(); }
  int64_t length() override { return inner_->length(); }
  bool truncate(int64_t l) override { return inner_->truncate(l); }
  bool flush() override { return inner_->flush(); }
  bool sync() override { return inner_->sync(); }
  bool startWriteBack() override { return inner_->startWriteBack(); }
  std::optional<DosStamp> stamp() override { return inner_->stamp(); }
  bool setStamp(DosStamp s) override { return inner_->setStamp(s); }
  bool close() override { return inner_->close(); }
  FileError error() const override { return inner_->error(); }

 protected:
  std::unique_ptr<File> inner_;
};

// A virtual console's keyboard flags that records every request made of it.
class RecordingKeyboard : public ConsoleKeyboard {
 public:
  struct Request {
    bool set;       // KDSKBLED; else KDGKBLED
    uint8_t flags;  // the flags set, or those the console answered
    bool operator==(const Request&) const = default;
  };
  std::optional<uint8_t> getFlags() override;
  bool setFlags(uint8_t flags) override;

  std::optional<uint8_t> flags = 0;  // nullopt: no virtual console is reachable
  bool refuseSet = false;            // KDSKBLED is refused (not permitted)
  std::function<void()> afterGet;    // e.g. a lock key pressed right after the read
  std::vector<Request> requests;
};

// A file system that passes every call on to another one; tests derive
// from it and override only the calls they watch or make fail.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}
  OpenResult open(std::string_view p, OpenMode m) override { return inner_.open(p, m); }
  FileError remove(std::string_view p) override { return inner_.remove(p); }
  FileError rename(std::string_view a, std::string_view b) override { return inner_.rename(a, b); }
  FileError replace(std::string_view a, std::string_view b) override { return inner_.replace(a, b); }
  std::optional<FileInfo> stat(std::string_view p) override { return inner_.stat(p); }
  bool setStamp(std::string_view p, DosStamp s) override { return inner_.setStamp(p, s); }
  std::vector<DirEntry> find(std::string_view p, uint8_t a) override { return inner_.find(p, a); }
  SearchResult search(std::string_view p, uint8_t a) override { return inner_.search(p, a); }
  FileError makeDir(std::string_view p) override { return inner_.makeDir(p); }
  FileError removeDir(std::string_view p) override { return inner_.removeDir(p); }
  bool heldByAnother(std::string_view p) override { return inner_.heldByAnother(p); }
  FileError syncDir(std::string_view p) override { return inner_.syncDir(p); }
  FileError changeDir(std::string_view p) override { return inner_.changeDir(p); }
  std::string currentDir() override { return inner_.currentDir(); }
  std::optional<std::string> hostPath(std::string_view p) override { return inner_.hostPath(p); }

 protected:
  FileSystem& inner_;
};

// The names of one test's POSIX shared memory objects, never the machine's
// own: the resident area (KQ_COMM) and the NetBIOS name table
// (KQ_NETBIOS_TABLE). Every object of these names, their lock objects
// included, is removed at the end.
class SharedMemoryNames {
 public:
  SharedMemoryNames();
  ~SharedMemoryNames();
  SharedMemoryNames(const SharedMemoryNames&) = delete;
  SharedMemoryNames& operator=(const SharedMemoryNames&) = delete;
  const std::string& area() const { return area_; }
  const std::string& table() const { return table_; }
  // Sets KQ_COMM and KQ_NETBIOS_TABLE.
  void setIn(MapEnvironment& env) const;
  // "KQ_COMM=..." and "KQ_NETBIOS_TABLE=..." for a started program.
  std::vector<std::string> environment() const;
  // The host path of an object (POSIX shared memory lives in /dev/shm).
  static std::string path(const std::string& name) { return "/dev/shm" + name; }

 private:
  std::string area_, table_;
};

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes and reads whole files by host path (creating directories).
  void write(std::string_view relative, std::string_view bytes) const;
  std::string read(std::string_view relative) const;
  bool exists(std::string_view relative) const;

 private:
  std::string path_;
};

// Doubles assembled into a Host whose files are real (PosixFileSystem) and
// whose current directory is the temporary directory while it lives.
class TestHost {
 public:
  TestHost();
  ~TestHost();
  Host& host() { return *host_; }
  // The same host with another file system (a double over host().fs).
  Host hostWith(FileSystem& fs) {
    return Host{env, fs, clock, console, process, machine, *paths_};
  }

  MapEnvironment env;
  FakeClock clock;
  FakeConsole console;
  FakeProcessRunner process;
  RecordingMachine machine{HostServices{&console}};  // teletype output to the console
  TempDir dir;

 private:
  std::unique_ptr<PathResolver> paths_;
  std::unique_ptr<FileSystem> fs_;
  std::unique_ptr<Host> host_;
  std::string oldCwd_;
};

// Runs a program in-process and returns its exit code (ProgramExit caught).
int runProgram(ProgramMain program, Host& host, std::vector<std::string> args);

}  // namespace kq::testing
