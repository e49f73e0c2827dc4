// The real programs one after another, each a process of its own: kqcomm,
// kqcnfcfg START, a later program reading the area through interrupt 0Eh,
// kqcnfcfg STOP. The area is the same for all of them. Two START at once
// leave the name table and the area agreeing; an object that is not KQCOMM's
// is not taken for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "lanconf/kqcnfcfg.h"
#include "platform/name_table.h"
#include "platform/ncb.h"
#include "platform/testing/processes.h"
#include "platform/testing/test_host.h"

namespace kq::lanconf {
namespace {

using testing::Finished;
using testing::SharedMemoryNames;

const std::string kKqcomm = testing::builtProgram("resident/kqcomm");
const std::string kKqcnfcfg = testing::builtProgram("lanconf/kqcnfcfg");
const std::string kReader = testing::builtProgram("lanconf/kqcomm_area_reader");

// Separate processes share nothing but what the environment from names points them to, so programs
// that must meet have to be run through the same Machine; a new Machine starts with its own names
// and directory.
struct Machine {
  SharedMemoryNames names;
  testing::TempDir dir;
  Finished run(const std::string& program, std::vector<std::string> args = {}) {
    return testing::runToEnd(program, args, names.environment(), dir.path());
  }
};

// The reader's dump: the area's bytes.
std::vector<uint8_t> areaOf(const Finished& reader) {
  std::vector<uint8_t> bytes;
  // The first line holds the registers and the second the hex digits, two to a byte. When KQCOMM
  // did not answer there is no second line and the result is empty, so check the size before
  // indexing into it.
  const std::size_t line = reader.out.find('\n');
  for (std::size_t i = line + 1; i + 1 < reader.out.size() && reader.out[i] != '\n'; i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(reader.out.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string nameIn(const std::vector<uint8_t>& area, int slot) {  // 7: the main conference
  const int at = slot == 7 ? kMainNameAt : (slot - 1) * kNameSize;
  // Reads up to the first zero byte, so it relies on the name being shorter than its 10-byte
  // field.
  return std::string(reinterpret_cast<const char*>(&area[at]));
}

uint16_t numberIn(const std::vector<uint8_t>& area, int slot) {
  // Low byte first: slot 3 is at 70 + 2 * 2 = 74, so bytes 05 00 there give 5.
  const int at = slot == 7 ? kMainNumberAt : kNumbersAt + (slot - 1) * 2;
  return static_cast<uint16_t>(area[at] | area[at + 1] << 8);
}

// Indexed by slot as in nameIn, hence the unused entry 0 and the main conference last.
const char* const kSlots[] = {nullptr, "CONF1", "CONF2", "CONF3", "CONF4", "CONF5", "CONF6", "KQ-BBS"};

TEST(Processes, EveryProgramSeesTheSameArea) {
  Machine m;
  Finished r = m.run(kKqcomm);
  ASSERT_EQ(r.code, 0) << r.err;

  r = m.run(kKqcnfcfg, {"START"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Processing Conference 6   Done\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  Finished dump = m.run(kReader);
  ASSERT_EQ(dump.code, 0) << dump.out << dump.err;
  // BX:DX is where the reader then fetches the area from.
  EXPECT_EQ(dump.out.substr(0, 31), "AX=4B51 BX=1011 CX=0FE1 DX=000E");
  std::vector<uint8_t> area = areaOf(dump);
  ASSERT_EQ(area.size(), static_cast<std::size_t>(kAreaSize));
  EXPECT_EQ(nameIn(area, 7), "KQ-BBS");
  EXPECT_EQ(numberIn(area, 7), 2);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(nameIn(area, n), kSlots[n]);
    // The main conference is registered first and gets 2, so CONF1 has 3 and CONF6 has 8.
    EXPECT_EQ(numberIn(area, n), n + 2);
  }

  r = m.run(kKqcnfcfg, {"STOP"});
  EXPECT_EQ(r.code, 0) << r.err;
  dump = m.run(kReader);
  EXPECT_EQ(areaOf(dump), std::vector<uint8_t>(kAreaSize, 0));
}

TEST(Processes, TwoStartsAtOnceLeaveTheTableAndTheAreaAgreeing) {
  // How the two processes interleave differs from run to run, so one round proves little.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    Machine m;
    ASSERT_EQ(m.run(kKqcomm).code, 0);
    {
      // Both are started before either is waited for, so that their runs can overlap.
      testing::StartedProgram a(kKqcnfcfg, {"START"}, m.names.environment(), m.dir.path());
      testing::StartedProgram b(kKqcnfcfg, {"start"}, m.names.environment(), m.dir.path());
      EXPECT_EQ(a.wait().code, 0);
      EXPECT_EQ(b.wait().code, 0);
    }
    const std::vector<uint8_t> area = areaOf(m.run(kReader));
    ASSERT_EQ(area.size(), static_cast<std::size_t>(kAreaSize));
    NameTable table(m.names.table(), nullptr);
    ASSERT_TRUE(table.open());
    for (int slot = 1; slot <= 7; ++slot) {
      SCOPED_TRACE(kSlots[slot]);
      EXPECT_EQ(nameIn(area, slot), kSlots[slot]);
      NetBiosName name{};
      std::copy(kSlots[slot], kSlots[slot] + std::strlen(kSlots[slot]), name.begin());
      // The lookup needs the same 16 bytes that KQCNFCFG registers: zero padding and 0x80 at the
      // end.
      name[15] = 0x80;
      uint8_t number = 0;
      // Starts as true so that the false below must come from addGroup, which hands back the
      // number of a name already in the table; that number is compared with the area's.
      bool added = true;
      ASSERT_EQ(table.addGroup(name, number, added), ncb::kOk);
      EXPECT_FALSE(added);  // it was there
      EXPECT_EQ(numberIn(area, slot), number);
      // Once: removed, it is gone.
      EXPECT_EQ(table.remove(name), ncb::kOk);
      // A second entry for the name would let this removal succeed.
      EXPECT_EQ(table.remove(name), ncb::kNameNotFound);
    }
  }
}

TEST(Processes, AnObjectThatIsNotKqcommsIsNotTakenForIt) {
  Machine m;
  const std::string path = SharedMemoryNames::path(m.names.area());
  const std::string foreign(64 + 273 * 16, 'z');
  {
    // The inner block closes the stream, so all 4432 bytes are written before the program starts.
    std::ofstream out(path, std::ios::binary);
    out << foreign;
  }
  ::chmod(path.c_str(), 0660);
  Finished r = m.run(kKqcnfcfg, {"START"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "The KQCOMM TSR Program Cannot be Located.  Please be Certain\n"
                   "This program has been Loaded and Try Again.\n");
  EXPECT_NE(r.err.find("foreign header"), std::string::npos) << r.err;
  std::ifstream in(path, std::ios::binary);
  // Refusing the object is not enough: its bytes must also be left as they were.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);
}

}  // namespace
}  // namespace kq::lanconf
