// KQCOMM on the host: installed by one process, found by every later one
// with its areas zero; a second load finds it and changes nothing; of two
// loads at once one installs and the other finds it; a shared memory object
// that is not an installation is left alone with exit code 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/testing/processes.h"
#include "platform/testing/test_host.h"
#include "resident/kqcomm.h"

namespace kq::resident {
namespace {

using testing::Finished;
using testing::SharedMemoryNames;

std::string kqcomm(const char* build = "kqcomm") { return testing::builtProgram(std::string("resident/") + build); }

std::string objectBytes(const std::string& name) {
  std::ifstream in(SharedMemoryNames::path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

testing::MapEnvironment environmentOf(const SharedMemoryNames& names) {
  testing::MapEnvironment env;
  names.setIn(env);
  return env;
}

// A machine of a later program, carrying both builds' code.
struct Caller {
  testing::MapEnvironment env;
  testing::FakeConsole console;
  HostMachine machine;
  explicit Caller(const SharedMemoryNames& names)
      : env(environmentOf(names)), machine(HostServices{&console, &env, programs()}) {}
  Regs query(uint16_t ax = 0x00FD) {
    Regs r;
    r.ax = ax;
    machine.interrupt(0x0E, r);
    return r;
  }
};

TEST(SharedArea, InstalledByOneProcessFoundByTheNext) {
  SharedMemoryNames names;
  testing::TempDir dir;
  Finished first = testing::runToEnd(kqcomm(), {}, names.environment(), dir.path());
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "KQCOMM Version 3.0A.\r\nVersion Date:  01 June, 1989\r\n");
  EXPECT_EQ(first.err, "");
  struct stat st {};
  ASSERT_EQ(::stat(SharedMemoryNames::path(names.area()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  Caller later(names);
  const Regs r = later.query(0x33FD);  // AH not zero
  EXPECT_EQ(r.ax, 0x4B51);
  const uint16_t ds = HostMachine::kLoadSegment + kDataParagraph;
  EXPECT_EQ(r.bx, ds);
  EXPECT_EQ(r.cx, kSmallAreaAt);
  EXPECT_EQ(r.dx, kCommAreaAt);
  for (uint16_t i = 0; i < kCommAreaSize; ++i) ASSERT_EQ(later.machine.peek(r.bx, r.dx + i), 0) << i;
  for (uint16_t i = 0; i < kSmallAreaSize; ++i) ASSERT_EQ(later.machine.peek(r.bx, r.cx + i), 0) << i;
  // A call that is no query reaches the plain answer, the caller's
  // registers come back.
  Regs other;
  other.ax = 0x00FC;
  other.dx = 0x1234;
  later.machine.interrupt(0x0E, other);
  EXPECT_EQ(other.ax, 0x00FC);
  EXPECT_EQ(other.dx, 0x1234);

  // A program writes into the area; loading either build again changes nothing.
  later.machine.poke(r.bx, r.dx, 'C');
  const std::string before = objectBytes(names.area());
  for (const char* build : {"kqcomm", "kqcomm1"}) {
    Finished again = testing::runToEnd(kqcomm(build), {}, names.environment(), dir.path());
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.out.find("KQCOMM - Already Installed.\r\n"), std::string::npos) << again.out;
    EXPECT_EQ(objectBytes(names.area()), before);
  }
}

TEST(SharedArea, TheEarlierBuildsAreaIsFoundToo) {
  SharedMemoryNames names;
  testing::TempDir dir;
  ASSERT_EQ(testing::runToEnd(kqcomm("kqcomm1"), {}, names.environment(), dir.path()).code, 0);
  Caller later(names);
  Regs r = later.query(0x01FD);  // only the whole AX = 00FDh is a query
  EXPECT_EQ(r.ax, 0x01FD);
  r = later.query();
  EXPECT_EQ(r.ax, 0x4B51);
  EXPECT_EQ(r.cx, kNumberedAreaAt);
  EXPECT_EQ(r.dx, 0);  // not set
  for (uint16_t i = 0; i < kNumberedAreaSize; ++i) EXPECT_EQ(later.machine.peek(r.bx, r.cx + i), i);
  Finished again = testing::runToEnd(kqcomm(), {}, names.environment(), dir.path());
  EXPECT_NE(again.out.find("Already Installed"), std::string::npos);
}

TEST(SharedArea, OfTwoLoadsAtOnceOneInstallsAndTheOtherFindsIt) {
  testing::TempDir dir;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    SharedMemoryNames names;
    const char* second = round % 2 ? "kqcomm1" : "kqcomm";
    testing::StartedProgram a(kqcomm(), {}, names.environment(), dir.path());
    testing::StartedProgram b(kqcomm(second), {}, names.environment(), dir.path());
    const Finished fa = a.wait(), fb = b.wait();
    EXPECT_EQ(fa.code, 0) << fa.err;
    EXPECT_EQ(fb.code, 0) << fb.err;
    const int already = (fa.out.find("Already Installed") != std::string::npos) +
                        (fb.out.find("Already Installed") != std::string::npos);
    EXPECT_EQ(already, 1) << fa.out << fb.out;
    EXPECT_EQ(fa.err + fb.err, "");
    Caller later(names);
    EXPECT_EQ(later.query().ax, 0x4B51);
  }
}

TEST(SharedArea, AnObjectThatIsNoInstallationIsLeftAloneWithExitCode1) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"someone else's object of the right size", std::string(64 + kKqcommParagraphs * 16, 'x'), "foreign header"},
      {"an empty object", "", "wrong size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemoryNames names;
    testing::TempDir dir;
    {
      std::ofstream out(SharedMemoryNames::path(names.area()), std::ios::binary);
      out << c.bytes;
    }
    ::chmod(SharedMemoryNames::path(names.area()).c_str(), 0660);
    Finished f = testing::runToEnd(kqcomm(), {}, names.environment(), dir.path());
    EXPECT_EQ(f.code, 1);
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("nothing changed"), std::string::npos) << f.err;
    EXPECT_EQ(f.out.find("Already Installed"), std::string::npos);
    EXPECT_EQ(objectBytes(names.area()), c.bytes);
    // Nor does a caller take it for one.
    Caller later(names);
    EXPECT_EQ(later.query().ax, 0x00FD);
  }
}

}  // namespace
}  // namespace kq::resident
