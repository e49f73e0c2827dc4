#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/exit.h"
#include "platform/testing/test_host.h"

namespace kq {

// GoogleTest finds this by argument-dependent lookup, which is why it stands in kq and not in
// kq::testing.
void PrintTo(const FileError& e, std::ostream* out) {
  *out << "FileError(" << static_cast<int>(e.kind()) << ", " << e.code() << ": " << describe(e) << ")";
}

}  // namespace kq

namespace kq::testing {

// Uses gmtime_r(), so the fake local time is the same whatever TZ says.
DateTime FakeClock::local(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  return toDateTime(parts);
}

// Returns at once. The clock has moved and the call is recorded before onSleep runs, so the
// callback sees the time after the sleep.
void FakeClock::sleep(int seconds) {
  now_ += seconds;
  sleeps.push_back(seconds);
  if (onSleep) onSleep();
}

// Months count from 1 here: utc(1970, 1, 2, 0, 0, 0) is 86400.
int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<int64_t>(timegm(&parts));
}

// Months count from 0 here, unlike utc(): month 0 is January.
void FakeClock::setLocal(int year, int month, int day, int hour, int minute, int second) {
  now_ = utc(year, month + 1, day, hour, minute, second);
}

ZoneSetting::ZoneSetting(const char* zone) {
  // Copied because setenv() may invalidate the pointer that getenv() returned.
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// A TZ that was unset is removed again, since an empty value means something else to the C
// library. Nested settings must end in reverse order.
ZoneSetting::~ZoneSetting() {
  if (old_) ::setenv("TZ", old_->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

void FakeConsole::error(std::string_view line) { errors.emplace_back(line); }

void FakeConsole::clear() {
  out += kClearMarker;
  ++clears;
}

// A script that runs out yields end of input on each further read; the counter lets a test notice
// it.
int FakeConsole::readKey() {
  if (keys_.empty()) {
    ++readsAfterEnd;
    return key::kEndOfInput;
  }
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

int FakeProcessRunner::runShell(const CommandLine& line) {
  shellCalls.push_back({line.text(), line});
  return onShell ? onShell(line) : 0;
}

std::optional<int> FakeProcessRunner::runProgram(std::string_view name, const CommandLine& tail) {
  programCalls.push_back({std::string(name), tail.text(), tail});
  return onProgram ? onProgram(name, tail) : std::optional<int>(0);
}

// The registers are copied before the answer changes them. The call is stored after it, so
// interrupts raised inside it through this machine come first in the list.
void RecordingMachine::interrupt(uint8_t number, Regs& regs) {
  Call call{number, regs, {}};
  if (answer) answer(number, regs);
  else base.interrupt(number, regs);
  call.out = regs;
  calls.push_back(call);
}

uint8_t RecordingMachine::peek(uint16_t segment, uint16_t offset) { return base.peek(segment, offset); }

bool RecordingMachine::poke(uint16_t segment, uint16_t offset, uint8_t value) {
  return base.poke(segment, offset, value);
}

FarPtr RecordingMachine::getVector(uint8_t number) { return base.getVector(number); }

void RecordingMachine::setVector(uint8_t number, FarPtr address, Handler handler) {
  base.setVector(number, address, std::move(handler));
}

void RecordingMachine::callFar(FarPtr address, Regs& regs) { base.callFar(address, regs); }

void RecordingMachine::stayResident(uint16_t paragraphs, uint8_t exitCode) {
  // Recorded first, so it is kept even if the base call leaves by an exception.
  resident = std::make_pair(paragraphs, exitCode);
  base.stayResident(paragraphs, exitCode);
}

std::optional<uint8_t> RecordingKeyboard::getFlags() {
  if (flags) requests.push_back({false, *flags});
  // Copied before afterGet, which can then change the flags between a get and the following set
  // without altering this answer.
  std::optional<uint8_t> answer = flags;
  if (afterGet) afterGet();
  return answer;
}

bool RecordingKeyboard::setFlags(uint8_t wanted) {
  if (!flags) return false;
  requests.push_back({true, wanted});
  // A refused request is still recorded, but the flags keep their value.
  if (refuseSet) return false;
  flags = wanted;
  return true;
}

namespace {

std::string currentDirectory() {
  std::string buffer(4096, '\0');
  if (!::getcwd(buffer.data(), buffer.size())) throw std::runtime_error("getcwd failed");
  buffer.resize(buffer.find('\0'));
  return buffer;
}

}  // namespace

// The old directory is saved before the change. The resolver, the file system and the host follow
// in that order, as each takes a reference to the one before.
TestHost::TestHost() : oldCwd_(currentDirectory()) {
  if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir.path());
  paths_ = std::make_unique<PathResolver>(env, &console);
  fs_ = makePosixFileSystem(*paths_);
  host_.reset(new Host{env, *fs_, clock, console, process, machine, *paths_});
}

TestHost::~TestHost() {
  if (::chdir(oldCwd_.c_str()) != 0) {
    // Nothing better to do in a destructor; the temporary directory is
    // removed all the same.
  }
}

// Only ProgramExit becomes an exit code; other exceptions reach the test.
int runProgram(ProgramMain program, Host& host, std::vector<std::string> args) {
  try {
    return program(host, args);
  } catch (const ProgramExit& e) {
    return e.code;
  }
}

}  // namespace kq::testing
