/*
 * Sends registrations and releases of group names to one name server over a connected UDP socket
 * and waits for each answer. connect() turns "HOST[:PORT]" into a socket and learns our own
 * address from it, which request() later writes into each packet. Both public requests run through
 * exchange(), which sends the packet, polls, and matches answers by transaction id before
 * parseNbnsAnswer takes them apart. Calls block until an outcome is known, and failures come back
 * as an Outcome with a reason.
 */
#include "platform/nbns_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <vector>

#include "platform/nbns_answer.h"

namespace kq {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kDefaultPort = 137;
// A server that asks us to wait (WACK) gets this much more time than the
// timeout at most, however often it asks.
constexpr auto kLongestWait = std::chrono::seconds(5);

// High byte first, the order of the wire whatever the host's own: 0x2900 goes out as 29 00.
void putWord(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putDword(std::vector<uint8_t>& out, uint32_t v) {
  putWord(out, static_cast<uint16_t>(v >> 16));
  putWord(out, static_cast<uint16_t>(v));
}

// A registration (5) or release (6) request for a group name, with our
// address in the additional record that points back at the question's name.
std::vector<uint8_t> request(uint16_t id, uint8_t opcode, const NetBiosName& name, uint32_t address) {
  std::vector<uint8_t> out;
  const bool registration = opcode == nbns::kRegistration;
  putWord(out, id);
  // The opcode sits in bits 11 to 14: a registration gives 5 << 11 | 0x0100 = 0x2900, a release 6
  // << 11 = 0x3000.
  putWord(out, static_cast<uint16_t>(opcode << 11 | (registration ? nbns::kRecursionDesired : 0)));
  putWord(out, 1);  // question
  // The counts go in the order question, answer, authority, additional; the middle two are zero.
  putWord(out, 0);
  putWord(out, 0);
  putWord(out, 1);  // additional record
  const auto encoded = encodeNbnsName(name);
  out.insert(out.end(), encoded.begin(), encoded.end());
  putWord(out, nbns::kTypeNb);
  putWord(out, nbns::kClassIn);
  // A compression pointer, 0xC000 | 12 = 0xC00C. It holds only while the question's name directly
  // follows the 12-byte header.
  putWord(out, 0xC000 | nbns::kHeaderSize);  // the question's name
  putWord(out, nbns::kTypeNb);
  putWord(out, nbns::kClassIn);
  putDword(out, registration ? NbnsClient::kTimeToLive : 0);
  // Length of the record data: two bytes of flags and four of address.
  putWord(out, 6);
  putWord(out, nbns::kGroupFlag | nbns::kPNode);
  // The address is already in network byte order, so its bytes are copied as they lie in memory;
  // putDword would swap them on a little-endian host.
  const auto* a = reinterpret_cast<const uint8_t*>(&address);
  out.insert(out.end(), a, a + 4);
  return out;
}

// For messages only: the suffix byte, blanks and unprintable bytes are dropped, so different names
// can read alike.
std::string printable(const NetBiosName& name) {
  std::string s;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] > ' ' && name[i] < 0x7F) s += static_cast<char>(name[i]);
  }
  return s;
}

}  // namespace

std::unique_ptr<NbnsClient> NbnsClient::connect(std::string_view server, std::string& error,
                                                std::chrono::milliseconds timeout) {
  std::string host(server);
  uint16_t port = kDefaultPort;
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so "137x" yields 137 with `end`
    // short of the end, and is refused here.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
        value > 65535) {
      error = "the port of the name server \"" + std::string(server) + "\" is not a number from 1 to 65535";
      return nullptr;
    }
    port = static_cast<uint16_t>(value);
    host.resize(colon);
  }
  if (host.empty()) {
    error = "no name server is named";
    return nullptr;
  }
  addrinfo hints{};
  // IPv4 only: the cast to sockaddr_in below and the four-byte address in the request depend on
  // it.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found) {
    error = "the name server \"" + host + "\" cannot be found: " + ::gai_strerror(rc);
    return nullptr;
  }
  sockaddr_in to = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  to.sin_port = htons(port);

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("no socket for the name server: ") + std::strerror(errno);
    return nullptr;
  }
  // Connected: datagrams go to the server only, and only its come back.
  sockaddr_in own{};
  socklen_t ownSize = sizeof own;
  // Connecting a datagram socket sends nothing; it fixes the peer and picks the local address that
  // getsockname then reads. Success does not show that a server is listening.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0) {
    // The text is built before close, which may change errno.
    error = "the name server " + host + " cannot be reached: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &to.sin_addr, text, sizeof text);
  return std::unique_ptr<NbnsClient>(new NbnsClient(
      fd, own.sin_addr.s_addr, std::string(text) + ":" + std::to_string(port), timeout));
}

NbnsClient::NbnsClient(int fd, uint32_t ownAddress, std::string server, std::chrono::milliseconds timeout)
    : fd_(fd), ownAddress_(ownAddress), server_(std::move(server)), timeout_(timeout),
      nextId_(static_cast<uint16_t>(std::random_device{}())) {}

NbnsClient::~NbnsClient() { ::close(fd_); }

NbnsClient::Outcome NbnsClient::registerGroup(const NetBiosName& name) {
  return exchange(nbns::kRegistration, name);
}

NbnsClient::Outcome NbnsClient::release(const NetBiosName& name) {
  return exchange(nbns::kRelease, name);
}

// Sends the packet up to twice and loops until an answer settles it or the deadline passes. With a
// timeout of 1000 ms the sendings are due at 0 and 500 ms, and it gives up at 1000 ms unless a
// WACK moves the deadline.
NbnsClient::Outcome NbnsClient::exchange(uint8_t opcode, const NetBiosName& name) {
  const std::string what = std::string(opcode == nbns::kRegistration ? "registration" : "release") +
                           " of " + printable(name) + " at the name server " + server_;
  const uint16_t id = nextId_++;
  const std::vector<uint8_t> packet = request(id, opcode, name, ownAddress_);
  auto now = Clock::now();
  auto deadline = now + timeout_;
  // However often the server asks us to wait, this is the end.
  const auto latest = deadline + kLongestWait;
  auto resend = now;  // once at the start, once half way
  int sent = 0;
  std::vector<uint8_t> buffer(1500);
  for (;;) {
    now = Clock::now();
    if (sent < 2 && now >= resend) {
      // ECONNREFUSED on a connected datagram socket can report an earlier datagram, so it does not
      // end the exchange here.
      if (::send(fd_, packet.data(), packet.size(), 0) < 0 && errno != EINTR && errno != ECONNREFUSED)
        return {Result::NoAnswer, what + " cannot be sent: " + std::strerror(errno)};
      ++sent;
      resend = now + timeout_ / 2;
    }
    if (now >= deadline) return {Result::NoAnswer, what + ": no answer within " +
                                                       std::to_string(timeout_.count()) + " ms"};
    const auto until = sent < 2 ? std::min(deadline, resend) : deadline;
    pollfd p{fd_, POLLIN, 0};
    // Rounded up: 0.4 ms cut down to 0 would make poll return at once and the loop spin until the
    // time is reached.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0))) <= 0) continue;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Result::NoAnswer, what + ": " + std::strerror(errno)};
    }
    const std::span<const uint8_t> answer(buffer.data(), static_cast<std::size_t>(n));
    // An answer to an earlier request (one given up on) is not this one's.
    if (n >= 2 && (answer[0] << 8 | answer[1]) != id) continue;
    std::string why;
    const std::optional<NbnsAnswer> a = parseNbnsAnswer(answer, &why);
    if (!a) return {Result::Malformed, what + ": malformed answer (" + why + ")"};
    if (a->opcode == nbns::kWack) {
      // The new deadline counts from now and can also come earlier. With a timeout of 1 s,
      // `latest` is 6 s after the start; a WACK at 0.2 s asking for 3 s moves the deadline to 3.2
      // s, one asking for 60 s to 5.2 s.
      deadline = std::min(latest, Clock::now() + std::min<Clock::duration>(std::chrono::seconds(a->ttl),
                                                                             kLongestWait));
      continue;
    }
    // Must follow the WACK test, since a WACK carries its own opcode instead of the request's.
    if (a->opcode != opcode) return {Result::Malformed, what + ": the answer is for another kind of request"};
    if (a->hasRecord && a->name != name) return {Result::Malformed, what + ": the answer is for another name"};
    if (a->rcode != 0) {
      return {Result::Refused, what + ": refused (error code " + std::to_string(a->rcode) + ")", a->rcode};
    }
    return {Result::Done, {}};
  }
}

}  // namespace kq
