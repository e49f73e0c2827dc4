#pragma once
// NetBIOS on the host: INT 5Ch carries out the control block at ES:BX in
// wait mode with the name service that KQ_NETBIOS chooses:
//   unset or "local"    the machine-wide name table (platform/name_table.h)
//                       stands in for the adapter;
//   "none"              no NetBIOS: every call answers as if no driver were
//                       loaded (the control block is left as it is);
//   "nbns:HOST[:PORT]"  the local table, and each group name registered
//                       with (and released from) that NetBIOS name server.
// Commands: add group name 0x36, delete name 0x31 (0x15 for a name that
// begins with a zero byte or '*'); every other command (the presence test
// 0x7F among them) answers 0x03.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace kq {

class Console;
class Environment;
class NameTable;
class NbnsClient;

class NetBios {
 public:
  // Without a table there is no NetBIOS; with a server, names go there too.
  NetBios(std::unique_ptr<NameTable> table, std::unique_ptr<NbnsClient> server, Console* diagnostics);
  ~NetBios();
  // The return code goes to the control block and to AL.
  void call(Machine& machine, Regs& regs);

 private:
  uint8_t addGroup(const std::array<uint8_t, 16>& name, uint8_t& number);
  uint8_t remove(const std::array<uint8_t, 16>& name);
  void note(const std::string& line);

  std::unique_ptr<NameTable> table_;
  std::unique_ptr<NbnsClient> server_;
  Console* diagnostics_;
};

// The name service of KQ_NETBIOS; a value it cannot use is "none", with a
// line on standard error.
std::unique_ptr<NetBios> makeNetBios(const Environment& env, Console* diagnostics);

}  // namespace kq
