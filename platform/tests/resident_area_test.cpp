// The resident area on the host: a program's resident memory kept in a
// shared memory object that every later machine finds, its handler reached
// by INT 0Eh there, its bytes shared by peek and poke; objects that are not
// one of ours are never taken; two installers started at once make one copy.
#include "platform/resident_area.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/exit.h"
#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::FakeConsole;
using testing::MapEnvironment;
using testing::SharedMemoryNames;

// A small resident program: its data segment just after the PSP holds the
// previous handler and 16 bytes; AX = 00FDh is its query.
constexpr uint16_t kParagraphs = 0x12;

Machine::Handler sampleHandler(Machine& m, uint16_t psp) {
  return [&m, psp](Regs& r) {
    if (r.ax == 0x00FD) {
      r.ax = 0x5453;
      r.bx = static_cast<uint16_t>(psp + 0x10);
      return;
    }
    const Regs saved = r;
    m.callFar(FarPtr{peekWord(m, psp + 0x10, 2), peekWord(m, psp + 0x10, 0)}, r);
    r = saved;
  };
}

const ResidentProgram kSample{"SAMPLE 1.0", 0x5453, kParagraphs, &sampleHandler};
const ResidentProgram kOther{"OTHER 2.0", 0x4F54, kParagraphs, &sampleHandler};
const ResidentProgram kBoth[] = {kSample, kOther};

// One test's objects and the environment that names them.
struct Place {
  SharedMemoryNames names;
  MapEnvironment env;
  FakeConsole console;
  Place() { names.setIn(env); }
  HostServices services(const ResidentProgram* own) {
    return HostServices{&console, &env, kBoth, own};
  }
};

Regs query() {
  Regs r;
  r.ax = 0x00FD;
  r.cx = 0x1111;
  r.si = 0x2222;
  return r;
}

// Installs the sample program as its installer would: vector, previous
// handler and bytes, then stays resident.
void installSample(HostMachine& m) {
  Regs psp;
  psp.ax = 0x6200;
  m.interrupt(0x21, psp);
  const uint16_t ds = static_cast<uint16_t>(psp.bx + 0x10);
  const FarPtr previous = m.getVector(0x0E);
  pokeWord(m, ds, 0, previous.offset);
  pokeWord(m, ds, 2, previous.segment);
  for (uint16_t i = 4; i < 32; ++i) m.poke(ds, i, static_cast<uint8_t>(i));
  m.setVector(0x0E, FarPtr{psp.bx, 0x0100}, sampleHandler(m, psp.bx));
  m.stayResident(kParagraphs, 0);
}

std::string objectBytes(const std::string& name) {
  std::ifstream in(SharedMemoryNames::path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ResidentArea, AnInstalledCopyIsFoundByEveryLaterMachine) {
  Place place;
  const SharedMemoryNames& names = place.names;
  {
    HostMachine installer(place.services(&kSample));
    Regs q = query();
    installer.interrupt(0x0E, q);
    EXPECT_EQ(q.ax, 0x00FD);  // nothing there yet: plain DOS
    installSample(installer);
  }
  struct stat st {};
  ASSERT_EQ(::stat(SharedMemoryNames::path(names.area()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), ResidentArea::kHeaderSize + kParagraphs * 16u);

  HostMachine a(place.services(nullptr)), b(place.services(nullptr));
  Regs q = query();
  a.interrupt(0x0E, q);
  EXPECT_EQ(q.ax, 0x5453);
  const uint16_t ds = static_cast<uint16_t>(HostMachine::kLoadSegment + 0x10);
  EXPECT_EQ(q.bx, ds);
  EXPECT_EQ(q.cx, 0x1111);
  EXPECT_EQ(q.si, 0x2222);
  EXPECT_EQ(a.getVector(0x0E), (FarPtr{HostMachine::kLoadSegment, 0x0100}));
  EXPECT_EQ(a.peek(ds, 4), 4);
  EXPECT_EQ(a.peek(ds, 31), 31);

  // The bytes are shared: what one machine writes the other reads.
  Regs qb = query();
  b.interrupt(0x0E, qb);
  a.poke(ds, 8, 0xAB);
  EXPECT_EQ(b.peek(ds, 8), 0xAB);
  EXPECT_EQ(b.peek(ds - 1, 8 + 16), 0xAB);  // the same byte through another segment
  // Outside the copy memory is each machine's own.
  a.poke(ds, kParagraphs * 16, 0x55);
  EXPECT_EQ(b.peek(ds, kParagraphs * 16), 0);

  // Other calls reach the plain answer the vector held before, and a
  // program is loaded above the copy.
  Regs other;
  other.ax = 0x00FC;
  other.dx = 0x3333;
  a.interrupt(0x0E, other);
  EXPECT_EQ(other.ax, 0x00FC);
  EXPECT_EQ(other.dx, 0x3333);
  Regs psp;
  psp.ax = 0x6200;
  a.interrupt(0x21, psp);
  EXPECT_EQ(psp.bx, HostMachine::kLoadSegment + kParagraphs);
  EXPECT_TRUE(place.console.errors.empty());
}

TEST(ResidentArea, AProgramThatDoesNotCarryTheBuildFindsNothing) {
  Place place;
  {
    HostMachine installer(place.services(&kSample));
    installSample(installer);
  }
  HostMachine plain(HostServices{&place.console, &place.env, {}, nullptr});
  Regs q = query();
  plain.interrupt(0x0E, q);
  EXPECT_EQ(q.ax, 0x00FD);
  ASSERT_EQ(place.console.errors.size(), 1u);
  EXPECT_NE(place.console.errors[0].find("does not know (\"SAMPLE 1.0\")"), std::string::npos);
}

// Spoils an installed copy's object the way the case says.
struct Spoil {
  const char* name;
  void (*apply)(const std::string& path);
  const char* reason;  // in the line on standard error
};

void PrintTo(const Spoil& s, std::ostream* os) { *os << s.name; }

void writeAt(const std::string& path, off_t at, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

const Spoil kSpoiled[] = {
    {"foreign header", [](const std::string& p) { writeAt(p, 0, "SOMETHING ELSE!!"); }, "foreign header"},
    {"one paragraph more",
     [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 64 + kParagraphs * 16 + 16), 0); },
     "wrong size"},
    {"one byte less",
     [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 64 + kParagraphs * 16 - 1), 0); },
     "wrong size"},
    {"shorter than the header", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 10), 0); },
     "wrong size"},
    {"empty", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }, "wrong size"},
    {"paragraph count of another size", [](const std::string& p) { writeAt(p, 36, std::string("\x13\x00", 2)); },
     "wrong size"},
    {"another build's signature", [](const std::string& p) { writeAt(p, 32, "XX"); }, "foreign header"},
    {"unknown build", [](const std::string& p) { writeAt(p, 16, "NOBODY 9.9"); }, "does not know"},
    {"segment beyond the memory", [](const std::string& p) { writeAt(p, 34, std::string("\xFF\x9F", 2)); },
     "outside the memory"},
    {"writable by every user", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0666), 0); },
     "every user"},
};

class NotOurs : public ::testing::TestWithParam<Spoil> {};

TEST_P(NotOurs, IsNeitherTakenNorReplaced) {
  Place place;
  const SharedMemoryNames& names = place.names;
  {
    HostMachine installer(place.services(&kSample));
    installSample(installer);
  }
  const std::string path = SharedMemoryNames::path(names.area());
  GetParam().apply(path);
  const std::string before = objectBytes(names.area());

  // A caller finds no copy, and says why.
  {
    HostMachine caller(place.services(nullptr));
    Regs q = query();
    caller.interrupt(0x0E, q);
    EXPECT_EQ(q.ax, 0x00FD);
    EXPECT_EQ(caller.getVector(0x0E), HostMachine::builtIn(0x0E));
    ASSERT_EQ(place.console.errors.size(), 1u);
    EXPECT_NE(place.console.errors[0].find(GetParam().reason), std::string::npos) << place.console.errors[0];
    EXPECT_NE(place.console.errors[0].find("KQ_COMM"), std::string::npos);
  }
  // An installer ends with exit code 1 and leaves the object as it was.
  place.console.errors.clear();
  HostMachine installer(place.services(&kSample));
  int code = -1;
  try {
    Regs q = query();
    installer.interrupt(0x0E, q);
    EXPECT_EQ(q.ax, 0x00FD);
    installSample(installer);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  ASSERT_EQ(place.console.errors.size(), 1u);
  EXPECT_NE(place.console.errors[0].find(GetParam().reason), std::string::npos) << place.console.errors[0];
  EXPECT_NE(place.console.errors[0].find("nothing changed"), std::string::npos);
  EXPECT_EQ(objectBytes(names.area()), before);
}

INSTANTIATE_TEST_SUITE_P(Objects, NotOurs, ::testing::ValuesIn(kSpoiled),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ResidentArea, OfTwoInstallersStartedAtOnceTheSecondFindsTheFirstOnesCopy) {
  Place place;
  const SharedMemoryNames& names = place.names;
  HostMachine first(place.services(&kSample));
  Regs q = query();
  first.interrupt(0x0E, q);  // nothing there: the first holds the lock from now on
  ASSERT_EQ(q.ax, 0x00FD);

  std::atomic<bool> installed{false};
  Regs seen;
  bool seenAfterInstall = false;
  std::thread second([&] {
    MapEnvironment env;
    names.setIn(env);
    FakeConsole console;
    HostMachine m(HostServices{&console, &env, kBoth, &kOther});
    seen = query();
    m.interrupt(0x0E, seen);  // waits for the first one
    seenAfterInstall = installed;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  installed = true;
  installSample(first);
  second.join();
  EXPECT_TRUE(seenAfterInstall);
  EXPECT_EQ(seen.ax, 0x5453);  // so it says "already installed"
}

TEST(ResidentArea, AnInstallerThatEndsWithoutStayingResidentLetsTheNextOneIn) {
  Place place;
  {
    HostMachine gaveUp(place.services(&kSample));
    Regs q = query();
    gaveUp.interrupt(0x0E, q);  // takes the lock, then ends
  }
  HostMachine next(place.services(&kSample));
  Regs q = query();
  next.interrupt(0x0E, q);
  installSample(next);
  HostMachine caller(place.services(nullptr));
  Regs found = query();
  caller.interrupt(0x0E, found);
  EXPECT_EQ(found.ax, 0x5453);
}

TEST(ResidentArea, KqCommNamesTheObject) {
  MapEnvironment env;
  EXPECT_EQ(residentAreaName(env), "/kqcomm");
  env.set("KQ_COMM", "board2");
  EXPECT_EQ(residentAreaName(env), "/board2");
  env.set("KQ_COMM", "/node3");
  EXPECT_EQ(residentAreaName(env), "/node3");
}

TEST(ResidentArea, AnObjectThatCannotBeMadeEndsTheInstaller) {
  MapEnvironment env;
  env.set("KQ_COMM", "/no/such/dir");  // shm_open refuses a second slash
  FakeConsole console;
  HostMachine m(HostServices{&console, &env, kBoth, &kSample});
  int code = -1;
  try {
    installSample(m);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  ASSERT_FALSE(console.errors.empty());
  EXPECT_NE(console.errors.back().find("cannot be made"), std::string::npos) << console.errors.back();
}

}  // namespace
}  // namespace kq
