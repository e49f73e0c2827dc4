// INT 5Ch on the host: the control block at ES:BX carried out against the
// local name table, with no NetBIOS at all, or also with a name server;
// KQ_NETBIOS values it cannot use turn NetBIOS off with a line that says so.
#include "platform/netbios.h"

#include <gtest/gtest.h>

#include "platform/name_table.h"
#include "platform/ncb.h"
#include "platform/testing/fake_name_server.h"
#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::Datagram;
using testing::FakeConsole;
using testing::FakeNameServer;
using testing::MapEnvironment;
using testing::SharedMemoryNames;

constexpr uint16_t kSeg = 0x2345, kAt = 0x0100;

struct Adapter {
  SharedMemoryNames names;
  MapEnvironment env;
  FakeConsole console;
  std::unique_ptr<HostMachine> machine;

  explicit Adapter(const char* netbios = nullptr) {
    names.setIn(env);
    if (netbios) env.set("KQ_NETBIOS", netbios);
    machine = std::make_unique<HostMachine>(HostServices{&console, &env});
  }

  // Sends a control block with the command, name (zero padded, 0x80 last)
  // and adapter; AL afterwards.
  uint8_t send(uint8_t command, const std::string& name = "", uint8_t adapter = 0) {
    for (uint16_t i = 0; i < ncb::kSize; ++i) machine->poke(kSeg, kAt + i, 0);
    machine->poke(kSeg, kAt + ncb::kCommand, command);
    for (std::size_t i = 0; i < name.size(); ++i)
      machine->poke(kSeg, static_cast<uint16_t>(kAt + ncb::kName + i), static_cast<uint8_t>(name[i]));
    if (!name.empty()) machine->poke(kSeg, kAt + ncb::kName + 15, 0x80);
    machine->poke(kSeg, kAt + ncb::kAdapter, adapter);
    Regs r;
    r.ax = 0x1234;
    r.es = kSeg;
    r.bx = kAt;
    machine->interrupt(0x5C, r);
    return r.al();
  }
  uint8_t field(uint16_t offset) { return machine->peek(kSeg, kAt + offset); }
};

TEST(NetBios, CarriesOutTheControlBlockOnTheLocalTable) {
  for (const char* value : {static_cast<const char*>(nullptr), "local", "LOCAL", ""}) {
    SCOPED_TRACE(value ? value : "unset");
    Adapter a(value);
    struct Step {
      uint8_t command;
      const char* name;
      uint8_t adapter;
      uint8_t rc;
      uint8_t number;  // the name number field afterwards
    };
    const Step steps[] = {
        {ncb::kPresenceTest, "", 0, ncb::kInvalidCommand, 0},
        {ncb::kAddGroupName, "KQ-BBS", 0, ncb::kOk, 2},
        {ncb::kAddGroupName, "CONF1", 0, ncb::kOk, 3},
        {ncb::kAddGroupName, "KQ-BBS", 0, ncb::kOk, 2},  // a group name again
        {ncb::kDeleteName, "KQ-BBS", 0, ncb::kOk, 0},
        {ncb::kDeleteName, "KQ-BBS", 0, ncb::kNameNotFound, 0},
        {ncb::kAddGroupName, "KQ-BBS", 0, ncb::kOk, 4},
        {ncb::kAddGroupName | 0x80, "CONF2", 0, ncb::kInvalidCommand, 0},  // no-wait is not offered
        {0x30, "CONF2", 0, ncb::kInvalidCommand, 0},                       // add (unique) name
        {ncb::kAddGroupName, "CONF2", 1, ncb::kInvalidAdapter, 0},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.command) + " " + s.name);
      EXPECT_EQ(a.send(s.command, s.name, s.adapter), s.rc);
      EXPECT_EQ(a.field(ncb::kReturnCode), s.rc);
      EXPECT_EQ(a.field(ncb::kComplete), s.rc);
      EXPECT_EQ(a.field(ncb::kNumber), s.number);
    }
    EXPECT_TRUE(a.console.errors.empty());
  }
}

TEST(NetBios, TheTableIsTheMachinesNotTheProgramsOne) {
  Adapter a;
  ASSERT_EQ(a.send(ncb::kAddGroupName, "CONF1"), ncb::kOk);
  a.machine.reset();  // the program ends
  a.machine = std::make_unique<HostMachine>(HostServices{&a.console, &a.env});
  EXPECT_EQ(a.send(ncb::kAddGroupName, "CONF2"), ncb::kOk);
  EXPECT_EQ(a.field(ncb::kNumber), 3);
  EXPECT_EQ(a.send(ncb::kDeleteName, "CONF1"), ncb::kOk);
}

TEST(NetBios, NoneAndValuesItCannotUseAnswerAsNoDriverWould) {
  struct Case {
    const char* value;
    const char* says;  // on standard error; "" for nothing
  };
  const Case cases[] = {
      {"none", ""},
      {"NONE", ""},
      {"netbeui", "not local, none or nbns:HOST[:PORT]"},
      {"nbns:", "no name server"},
      {"nbns:127.0.0.1:99999", "port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Adapter a(c.value);
    EXPECT_EQ(a.send(ncb::kPresenceTest), 0x34);  // AL as it went in
    EXPECT_EQ(a.field(ncb::kCommand), ncb::kPresenceTest);
    EXPECT_EQ(a.field(ncb::kReturnCode), 0);
    EXPECT_EQ(a.send(ncb::kAddGroupName, "CONF1"), 0x34);
    EXPECT_EQ(a.field(ncb::kReturnCode), 0);
    EXPECT_EQ(a.field(ncb::kNumber), 0);
    if (*c.says) {
      ASSERT_EQ(a.console.errors.size(), 1u);
      EXPECT_NE(a.console.errors[0].find(c.says), std::string::npos) << a.console.errors[0];
      EXPECT_NE(a.console.errors[0].find("NetBIOS is off"), std::string::npos);
    } else {
      EXPECT_TRUE(a.console.errors.empty());
    }
  }
}

TEST(NetBios, AnUnusableTableIsNoDriver) {
  Adapter a;
  {
    NameTable t(a.names.table(), nullptr);
    ASSERT_TRUE(t.open());
  }
  ASSERT_EQ(::truncate(SharedMemoryNames::path(a.names.table()).c_str(), 7), 0);
  EXPECT_EQ(a.send(ncb::kPresenceTest), 0x34);
  EXPECT_EQ(a.field(ncb::kReturnCode), 0);
  ASSERT_EQ(a.console.errors.size(), 1u);
  EXPECT_NE(a.console.errors[0].find("wrong size"), std::string::npos);
}

TEST(NetBios, WithANameServerEveryGroupNameGoesThereToo) {
  // The server refuses CONF3 and answers everything else.
  FakeNameServer server([](const Datagram& r) {
    return std::vector<Datagram>{FakeNameServer::answer(r, FakeNameServer::nameOf(r).rfind("CONF3", 0) == 0 ? 6 : 0)};
  });
  Adapter a(("nbns:" + server.address()).c_str());
  EXPECT_EQ(a.send(ncb::kPresenceTest), ncb::kInvalidCommand);
  EXPECT_TRUE(server.requests().empty());  // the presence test stays local
  EXPECT_EQ(a.send(ncb::kAddGroupName, "CONF1"), ncb::kOk);
  EXPECT_EQ(a.field(ncb::kNumber), 2);
  EXPECT_EQ(a.send(ncb::kAddGroupName, "CONF3"), ncb::kNameInUse);
  EXPECT_EQ(a.field(ncb::kNumber), 0);
  ASSERT_EQ(a.console.errors.size(), 1u);
  EXPECT_NE(a.console.errors[0].find("registration of CONF3"), std::string::npos) << a.console.errors[0];
  // Refused on the network: not kept on the adapter either.
  EXPECT_EQ(a.send(ncb::kDeleteName, "CONF3"), ncb::kNameNotFound);
  // Released from the server also when the table does not hold it.
  EXPECT_EQ(a.send(ncb::kDeleteName, "CONF9"), ncb::kNameNotFound);
  EXPECT_EQ(a.send(ncb::kDeleteName, "CONF1"), ncb::kOk);

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 5u);
  const std::pair<uint8_t, std::string> expected[] = {
      {5, "CONF1"}, {5, "CONF3"}, {6, "CONF3"}, {6, "CONF9"}, {6, "CONF1"}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i][2] >> 3 & 0x0F, expected[i].first) << i;
    // Blank padded with the suffix 0x00, whatever the control block's 16th byte.
    EXPECT_EQ(FakeNameServer::nameOf(got[i]), expected[i].second + std::string(10, ' ') + '\0') << i;
  }
}

TEST(NetBios, AReleaseTheServerHasNoNameForIsNoFailure) {
  // The server answers releases of names it does not hold with NAM_ERR (3),
  // as nmbd does for the leftover deletes before each add; others with 5.
  FakeNameServer server([](const Datagram& r) {
    const bool release = (r[2] >> 3 & 0x0F) == 6;
    const bool conf2 = FakeNameServer::nameOf(r).rfind("CONF2", 0) == 0;
    return std::vector<Datagram>{FakeNameServer::answer(r, release ? (conf2 ? 5 : 3) : 0)};
  });
  Adapter a(("nbns:" + server.address()).c_str());
  EXPECT_EQ(a.send(ncb::kDeleteName, "CONF1"), ncb::kNameNotFound);
  EXPECT_TRUE(a.console.errors.empty());
  EXPECT_EQ(a.send(ncb::kDeleteName, "CONF2"), ncb::kNameNotFound);
  ASSERT_EQ(a.console.errors.size(), 1u);
  EXPECT_NE(a.console.errors[0].find("release of CONF2"), std::string::npos);
  EXPECT_NE(a.console.errors[0].find("error code 5"), std::string::npos);
}

TEST(NetBios, ANameBeginningWithAZeroByteOrAnAsteriskIsNoName) {
  // As the adapter has it: such a name cannot be added or deleted (0x15),
  // and nothing about it goes to the table or to the name server. STOP
  // deletes the empty name of every slot that START never filled.
  FakeNameServer server([](const Datagram& r) { return std::vector<Datagram>{FakeNameServer::answer(r)}; });
  Adapter a(("nbns:" + server.address()).c_str());
  for (uint8_t command : {ncb::kAddGroupName, ncb::kDeleteName}) {
    // "\0" is the empty name as KQCNFCFG sends it: zero bytes, 0x80 last.
    for (const std::string& name : {std::string(1, '\0'), std::string("*"), std::string("*CONF1")}) {
      SCOPED_TRACE(std::to_string(command) + " " + name);
      EXPECT_EQ(a.send(command, name), ncb::kNameNotFound);
      EXPECT_EQ(a.field(ncb::kReturnCode), ncb::kNameNotFound);
      EXPECT_EQ(a.field(ncb::kNumber), 0);
    }
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(a.console.errors.empty());
  // Nothing was added: the first name gets the first number.
  EXPECT_EQ(a.send(ncb::kAddGroupName, "CONF1"), ncb::kOk);
  EXPECT_EQ(a.field(ncb::kNumber), 2);
}

TEST(NetBios, AServerThatDoesNotAnswerFailsTheAdd) {
  FakeNameServer server([](const Datagram&) { return std::vector<Datagram>{}; });
  Adapter a(("nbns:" + server.address()).c_str());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.send(ncb::kAddGroupName, "KQ-BBS"), ncb::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(a.send(ncb::kDeleteName, "KQ-BBS"), ncb::kNameNotFound);
}

}  // namespace
}  // namespace kq
