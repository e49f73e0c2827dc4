#include "platform/netbios.h"

#include <strings.h>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/name_table.h"
#include "platform/nbns_client.h"
#include "platform/ncb.h"

namespace kq {

namespace {

// The name as the name server knows it: the characters up to the first NUL
// (15 at most) padded with blanks, and the suffix 0x00 whatever the 16th
// byte of the control block holds.
NetBiosName onTheWire(const NetBiosName& name) {
  NetBiosName wire{};
  bool ended = false;
  for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
    ended = ended || name[i] == 0;
    wire[i] = ended ? ' ' : name[i];
  }
  wire[15] = 0x00;
  return wire;
}

uint8_t returnCode(NbnsClient::Result r) {
  return r == NbnsClient::Result::Refused ? ncb::kNameInUse : ncb::kTimedOut;
}

}  // namespace

NetBios::NetBios(std::unique_ptr<NameTable> table, std::unique_ptr<NbnsClient> server,
                 Console* diagnostics)
    : table_(std::move(table)), server_(std::move(server)), diagnostics_(diagnostics) {}

NetBios::~NetBios() = default;

void NetBios::note(const std::string& line) {
  if (diagnostics_) diagnostics_->error(line);
}

void NetBios::call(Machine& m, Regs& r) {
  // No driver (or a table that cannot be used, which has said why): the
  // interrupt changes nothing.
  if (!table_ || !table_->open()) return;
  const uint16_t seg = r.es, at = r.bx;
  auto field = [at](uint16_t offset) { return static_cast<uint16_t>(at + offset); };
  const uint8_t command = m.peek(seg, field(ncb::kCommand));
  NetBiosName name{};
  for (int i = 0; i < ncb::kNameSize; ++i) name[i] = m.peek(seg, field(ncb::kName + i));
  // As on the adapter, a name that begins with a zero byte or '*' names
  // nothing to add or delete: the table and the name server never see it.
  const bool named = command == ncb::kAddGroupName || command == ncb::kDeleteName;
  uint8_t number = 0, rc;
  if (m.peek(seg, field(ncb::kAdapter)) != 0) rc = ncb::kInvalidAdapter;
  else if (named && (name[0] == 0 || name[0] == '*')) rc = ncb::kNameNotFound;
  else if (command == ncb::kAddGroupName) rc = addGroup(name, number);
  else if (command == ncb::kDeleteName) rc = remove(name);
  else rc = ncb::kInvalidCommand;
  if (command == ncb::kAddGroupName && rc == ncb::kOk) m.poke(seg, field(ncb::kNumber), number);
  m.poke(seg, field(ncb::kReturnCode), rc);
  m.poke(seg, field(ncb::kComplete), rc);
  r.setAl(rc);
}

uint8_t NetBios::addGroup(const NetBiosName& name, uint8_t& number) {
  bool added = false;
  const uint8_t rc = table_->addGroup(name, number, added);
  if (rc != ncb::kOk || !server_) return rc;
  const NbnsClient::Outcome o = server_->registerGroup(onTheWire(name));
  if (o.result == NbnsClient::Result::Done) return ncb::kOk;
  note(o.why);
  // Not on the network: not on the adapter either.
  if (added) table_->remove(name);
  return returnCode(o.result);
}

uint8_t NetBios::remove(const NetBiosName& name) {
  const uint8_t rc = table_->remove(name);
  // Released from the server also when the table has forgotten it (after a
  // restart), so that no registration is left behind there.
  if (server_) {
    const NbnsClient::Outcome o = server_->release(onTheWire(name));
    // A server that does not know the name has nothing to release.
    const bool unknown = o.result == NbnsClient::Result::Refused && o.rcode == NbnsClient::kNoSuchName;
    if (o.result != NbnsClient::Result::Done && !unknown) note(o.why);
  }
  return rc;
}

std::unique_ptr<NetBios> makeNetBios(const Environment& env, Console* diagnostics) {
  const std::string value = env.get("KQ_NETBIOS").value_or("");
  auto table = [&] { return std::make_unique<NameTable>(nameTableName(env), diagnostics); };
  auto off = [&](const std::string& why) {
    if (diagnostics) diagnostics->error("KQ_NETBIOS=\"" + value + "\": " + why + "; NetBIOS is off");
    return std::make_unique<NetBios>(nullptr, nullptr, diagnostics);
  };
  if (value.empty() || ::strcasecmp(value.c_str(), "local") == 0)
    return std::make_unique<NetBios>(table(), nullptr, diagnostics);
  if (::strcasecmp(value.c_str(), "none") == 0) return std::make_unique<NetBios>(nullptr, nullptr, diagnostics);
  if (::strncasecmp(value.c_str(), "nbns:", 5) == 0) {
    std::string error;
    auto server = NbnsClient::connect(value.substr(5), error);
    if (!server) return off(error);
    return std::make_unique<NetBios>(table(), std::move(server), diagnostics);
  }
  return off("not local, none or nbns:HOST[:PORT]");
}

}  // namespace kq
