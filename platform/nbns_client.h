#pragma once
// A client of a NetBIOS name server (a WINS server such as Samba's nmbd):
// registers and releases group names by the name service of NetBIOS over
// TCP/IP (RFC 1001 and 1002), as a P-node would. Requests go to the one
// configured address only, and only its answers are read.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/name_table.h"

namespace kq {

class NbnsClient {
 public:
  enum class Result { Done, Refused, NoAnswer, Malformed };
  struct Outcome {
    Result result;
    std::string why;   // for standard error when not Done
    uint8_t rcode = 0;  // the server's error code when Refused
  };
  // The error code of a server that does not know the name (NAM_ERR).
  static constexpr uint8_t kNoSuchName = 3;

  // `server` is "HOST[:PORT]" (port 137 when none is given), HOST an IPv4
  // address or a host name. nullptr, and the reason in `error`, when it
  // cannot be used. A request that gets no answer within `timeout` fails.
  static std::unique_ptr<NbnsClient> connect(std::string_view server, std::string& error,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(1));
  ~NbnsClient();
  NbnsClient(const NbnsClient&) = delete;
  NbnsClient& operator=(const NbnsClient&) = delete;

  // `name` as it goes on the wire: 15 characters padded with blanks and the
  // suffix byte.
  Outcome registerGroup(const NetBiosName& name);
  Outcome release(const NetBiosName& name);

  const std::string& server() const { return server_; }
  // The time to live asked for a registration, in seconds.
  static constexpr uint32_t kTimeToLive = 300000;

 private:
  NbnsClient(int fd, uint32_t ownAddress, std::string server, std::chrono::milliseconds timeout);
  Outcome exchange(uint8_t opcode, const NetBiosName& name);

  int fd_;
  uint32_t ownAddress_;  // in network byte order, as it goes in the request
  std::string server_;
  std::chrono::milliseconds timeout_;
  uint16_t nextId_;
};

}  // namespace kq
