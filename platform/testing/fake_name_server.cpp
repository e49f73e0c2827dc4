/*
 * Plays the server side of a UDP exchange on the loopback address. The constructor binds the
 * socket and then starts a thread that runs serve(), which stores each request under the mutex
 * before it asks the reply function what to send back. The accessors take the same mutex, so a
 * test can read the requests while the thread runs.
 */
#include "platform/testing/fake_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kq::testing {

FakeNameServer::FakeNameServer(Reply reply) : reply_(std::move(reply)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // Port 0, left by the zeroed address, lets the kernel pick a free port; getsockname() then reads
  // back which one.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("no socket for the fake name server");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeNameServer::~FakeNameServer() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  // The lock must be released by now: serve() takes it to see stop_, so a join under it would
  // never return. The socket is closed only after the thread has ended.
  thread_.join();
  ::close(fd_);
}

void FakeNameServer::serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (stop_) return;
    }
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long the thread takes to notice stop_ when no request comes.
    if (::poll(&p, 1, 20) <= 0) continue;
    Datagram request(1500);
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = ::recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) continue;
    request.resize(static_cast<std::size_t>(got));
    {
      std::lock_guard<std::mutex> g(mutex_);
      requests_.push_back(request);
      clientPort_ = ntohs(from.sin_port);
    }
    // The mutex is free here, so the reply function may call requests(), which already holds this
    // request.
    for (const Datagram& d : reply_(request))
      ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
  }
}

std::vector<Datagram> FakeNameServer::requests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

uint16_t FakeNameServer::clientPort() const {
  std::lock_guard<std::mutex> g(mutex_);
  return clientPort_;
}

Datagram FakeNameServer::answer(const Datagram& request, uint8_t rcode) {
  // Header 12 bytes, question name 34, type and class 4, then the record:
  // pointer 2, type and class 4, time to live 4, length 2, data 6.
  if (request.size() < 68) return {};
  Datagram a(request.begin(), request.begin() + 2);
  const uint8_t opcode = request[2] >> 3 & 0x0F;
  // With request[2] = 0x29 and rcode 6: the opcode is 5, its low bit is kept as 0x0100, and the
  // flags come to 0xAD86.
  const uint16_t flags = static_cast<uint16_t>(0x8000 | opcode << 11 | 0x0400 | (request[2] & 0x01) << 8 |
                                               0x0080 | (rcode & 0x0F));
  for (uint8_t b : {static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags), uint8_t{0}, uint8_t{0},
                    uint8_t{0}, uint8_t{1}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}})
    a.push_back(b);
  a.insert(a.end(), request.begin() + 12, request.begin() + 46);  // the name
  a.insert(a.end(), request.begin() + 46, request.begin() + 50);  // NB, IN
  // Bytes 50 to 55 of the request are left out, since the answer's record carries the name itself;
  // the result is 62 bytes.
  a.insert(a.end(), request.begin() + 56, request.begin() + 68);  // ttl, length, data
  return a;
}

std::string FakeNameServer::nameOf(const Datagram& request) {
  std::string name;
  // Each byte is spelled as two letters from 'A', high half first: "EB" gives 4 << 4 | 1 = 0x41,
  // 'A'. A short request gives a shorter name.
  for (std::size_t i = 0; i < 16 && 14 + 2 * i < request.size(); ++i)
    name += static_cast<char>((request[13 + 2 * i] - 'A') << 4 | (request[14 + 2 * i] - 'A'));
  return name;
}

}  // namespace kq::testing
