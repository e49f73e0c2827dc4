#pragma once
// A NetBIOS name server on 127.0.0.1 for tests: it keeps every request it
// gets and answers each as the test decides, from a thread of its own.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kq::testing {

using Datagram = std::vector<uint8_t>;

class FakeNameServer {
 public:
  // The datagrams to send back for a request (none: stay silent).
  using Reply = std::function<std::vector<Datagram>(const Datagram& request)>;
  explicit FakeNameServer(Reply reply);
  ~FakeNameServer();
  FakeNameServer(const FakeNameServer&) = delete;
  FakeNameServer& operator=(const FakeNameServer&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Datagram> requests() const;
  // The port the requests came from (the client's).
  uint16_t clientPort() const;

  // The answer a server gives to `request`, as nmbd gives it: the response
  // bit, the request's opcode, `rcode`, and one record with the request's
  // name, time to live and address.
  static Datagram answer(const Datagram& request, uint8_t rcode = 0);
  // The name of a request as 15 characters and the suffix (decoded).
  static std::string nameOf(const Datagram& request);

 private:
  void serve();
  Reply reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t clientPort_ = 0;
  bool stop_ = false;
  mutable std::mutex mutex_;
  std::vector<Datagram> requests_;
  std::thread thread_;
};

}  // namespace kq::testing
