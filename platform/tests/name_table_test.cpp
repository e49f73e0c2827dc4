// The machine-wide NetBIOS name table: numbers 2 to 254 given in turn, a
// group name added again keeping its number, deletes, a full table; the
// table outlives its users and is used by one at a time; objects that are
// not a table are refused.
#include "platform/name_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ncb.h"
#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::FakeConsole;
using testing::SharedMemoryNames;

NetBiosName nameOf(const std::string& text) {
  NetBiosName n{};
  for (std::size_t i = 0; i < text.size() && i < 15; ++i) n[i] = static_cast<uint8_t>(text[i]);
  n[15] = 0x80;
  return n;
}

uint8_t add(NameTable& t, const std::string& name, bool* added = nullptr) {
  uint8_t number = 0;
  bool fresh = false;
  const uint8_t rc = t.addGroup(nameOf(name), number, fresh);
  if (added) *added = fresh;
  return rc == ncb::kOk ? number : static_cast<uint8_t>(0xF0 | rc);  // codes apart from numbers
}

TEST(NameTable, GivesNumbersInTurnAndKeepsAGroupNamesNumber) {
  SharedMemoryNames names;
  NameTable t(names.table(), nullptr);
  ASSERT_TRUE(t.open());
  bool added = false;
  EXPECT_EQ(add(t, "KQ-BBS", &added), 2);
  EXPECT_TRUE(added);
  EXPECT_EQ(add(t, "CONF1"), 3);
  EXPECT_EQ(add(t, "KQ-BBS", &added), 2);  // added again: the same number
  EXPECT_FALSE(added);
  EXPECT_EQ(t.remove(nameOf("KQ-BBS")), ncb::kOk);
  EXPECT_EQ(t.remove(nameOf("KQ-BBS")), ncb::kNameNotFound);
  EXPECT_EQ(t.remove(nameOf("NEVER")), ncb::kNameNotFound);
  EXPECT_EQ(add(t, "KQ-BBS"), 4);  // deleted and added: a new number
  // The 16th byte is part of the name.
  NetBiosName other = nameOf("CONF1");
  other[15] = 0x00;
  uint8_t number = 0;
  EXPECT_EQ(t.addGroup(other, number, added), ncb::kOk);
  EXPECT_EQ(number, 5);
}

TEST(NameTable, IsFullAt253NamesAndWrapsAround) {
  SharedMemoryNames names;
  NameTable t(names.table(), nullptr);
  ASSERT_TRUE(t.open());
  for (int i = 0; i < NameTable::kCapacity; ++i) ASSERT_EQ(add(t, "N" + std::to_string(i)), i + 2);
  EXPECT_EQ(add(t, "ONE MORE"), 0xF0 | ncb::kTableFull);
  EXPECT_EQ(add(t, "N7"), 9);  // there already: still fine
  ASSERT_EQ(t.remove(nameOf("N100")), ncb::kOk);
  EXPECT_EQ(add(t, "ONE MORE"), 102);  // the only free number
  ASSERT_EQ(t.remove(nameOf("N0")), ncb::kOk);
  ASSERT_EQ(t.remove(nameOf("N1")), ncb::kOk);
  EXPECT_EQ(add(t, "AFTER 254"), 2);
  EXPECT_EQ(add(t, "AND NEXT"), 3);
}

TEST(NameTable, OutlivesItsUsersWhoUseItOneAtATime) {
  SharedMemoryNames names;
  {
    NameTable first(names.table(), nullptr);
    ASSERT_TRUE(first.open());
    EXPECT_EQ(add(first, "CONF1"), 2);
  }
  struct stat st {};
  ASSERT_EQ(::stat(SharedMemoryNames::path(names.table()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  auto holder = std::make_unique<NameTable>(names.table(), nullptr);
  ASSERT_TRUE(holder->open());
  std::atomic<bool> released{false}, openedWhileHeld{false};
  uint8_t seen = 0;
  std::thread other([&] {
    NameTable t(names.table(), nullptr);
    EXPECT_TRUE(t.open());  // waits for the holder
    openedWhileHeld = !released;
    seen = add(t, "CONF1");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  holder.reset();
  other.join();
  EXPECT_FALSE(openedWhileHeld);
  EXPECT_EQ(seen, 2);  // the name added by the first user is there
}

struct Spoiled {
  const char* name;
  std::size_t size;
  const char* head;  // the first bytes
  mode_t mode;
  const char* reason;
};

void PrintTo(const Spoiled& s, std::ostream* os) { *os << s.name; }

class RefusedTable : public ::testing::TestWithParam<Spoiled> {};

TEST_P(RefusedTable, IsNotUsed) {
  SharedMemoryNames names;
  {
    NameTable t(names.table(), nullptr);
    ASSERT_TRUE(t.open());
    add(t, "CONF1");
  }
  const std::string path = SharedMemoryNames::path(names.table());
  if (GetParam().size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(GetParam().size)), 0);
  }
  if (*GetParam().head) {
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    fwrite(GetParam().head, 1, strlen(GetParam().head), f);
    fclose(f);
  }
  ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);
  FakeConsole console;
  NameTable t(names.table(), &console);
  EXPECT_FALSE(t.open());
  EXPECT_FALSE(t.open());
  ASSERT_EQ(console.errors.size(), 1u);  // said once
  EXPECT_NE(console.errors[0].find(GetParam().reason), std::string::npos) << console.errors[0];
  EXPECT_NE(console.errors[0].find("KQ_NETBIOS_TABLE"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Objects, RefusedTable,
                         ::testing::Values(Spoiled{"WrongSize", 100, "", 0660, "wrong size"},
                                           Spoiled{"ForeignHeader", 0, "NOT A TABLE", 0660, "foreign header"},
                                           Spoiled{"WritableByEveryone", 0, "", 0666, "every user"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NameTable, KqNetbiosTableNamesTheObject) {
  testing::MapEnvironment env;
  EXPECT_EQ(nameTableName(env), "/kqnetbios");
  env.set("KQ_NETBIOS_TABLE", "lan2");
  EXPECT_EQ(nameTableName(env), "/lan2");
}

}  // namespace
}  // namespace kq
