// The name service of NetBIOS over TCP/IP: names encoded as the RFC says,
// a name server's answers taken apart (and anything else refused), and the
// client's registrations and releases against a server that answers, refuses,
// stays silent, talks nonsense or is impersonated from another port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/nbns_answer.h"
#include "platform/nbns_client.h"
#include "platform/testing/fake_name_server.h"

namespace kq {
namespace {

using testing::Datagram;
using testing::FakeNameServer;
using namespace std::chrono_literals;

// Pads with blanks to 15 bytes and sets the 16th, the suffix, to zero, so "CONF1" becomes CONF1,
// ten blanks and 0x00. The loop has no bound of its own: text may be 15 characters at most, as
// byte 15 is overwritten.
NetBiosName wire(const std::string& text) {
  NetBiosName n;
  n.fill(' ');
  for (std::size_t i = 0; i < text.size(); ++i) n[i] = static_cast<uint8_t>(text[i]);
  n[15] = 0x00;
  return n;
}

// Takes two digits at a time, so "ad80" gives the bytes AD 80. An odd last digit is dropped, and a
// pair that does not begin with a hex digit makes std::stoi throw.
Datagram hex(const std::string& h) {
  Datagram d;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) d.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return d;
}

// nmbd's answer to a registration of the group name CONF1 from 127.0.0.1.
const Datagram kNmbdAnswer = hex(
    "1234ad800000000100000000"
    "2045444550454f45474442434143414341434143414341434143414341434141410000200001"
    "000054600006a0007f000001");

TEST(NbnsName, IsEncodedAsThirtyTwoLetters) {
  // Each byte becomes two letters, high half first, each 'A' plus the four-bit value: 'C' is 0x43
  // and gives "ED", a blank (0x20) "CA", the zero suffix "AA". A length byte of 32 goes before the
  // letters and a zero byte after them.
  const auto e = encodeNbnsName(wire("CONF1"));
  EXPECT_EQ(std::string(e.begin() + 1, e.begin() + 33), "EDEPEOEGDBCACACACACACACACACACAAA");
  EXPECT_EQ(e[0], 32);
  EXPECT_EQ(e[33], 0);
  NetBiosName all{};
  // Multiples of 17 have equal halves, so the sixteen bytes run through every letter from A to P
  // once as a pair.
  for (int i = 0; i < 16; ++i) all[i] = static_cast<uint8_t>(i * 17);  // 00 11 ... FF
  const auto f = encodeNbnsName(all);
  EXPECT_EQ(std::string(f.begin() + 1, f.begin() + 33), "AABBCCDDEEFFGGHHIIJJKKLLMMNNOOPP");
}

TEST(NbnsAnswer, TakesApartARealAnswer) {
  std::string why;
  // Offsets in this packet, which the edits in the tests below rely on: header 0 to 11, the name's
  // length byte 12, its letters 13 to 44, the closing zero 45, type 46, class 48, time to live 50,
  // data length 54, data 56 to 61. The flags AD80 are the response bit, opcode 5, authoritative,
  // recursion desired and available, and error code 0.
  auto a = parseNbnsAnswer(kNmbdAnswer, &why);
  ASSERT_TRUE(a) << why;
  EXPECT_EQ(a->id, 0x1234);
  EXPECT_EQ(a->opcode, nbns::kRegistration);
  EXPECT_EQ(a->rcode, 0);
  EXPECT_TRUE(a->authoritative);
  ASSERT_TRUE(a->hasRecord);
  EXPECT_EQ(a->name, wire("CONF1"));
  EXPECT_FALSE(a->scoped);
  EXPECT_EQ(a->type, nbns::kTypeNb);
  EXPECT_EQ(a->ttl, 21600u);
  EXPECT_EQ(a->data, hex("a0007f000001"));
}

// Overwrites bytes from offset `at`, growing the packet with zeros when they reach past its end.
// The packet is taken by value, so kNmbdAnswer stays as it is for the next case.
Datagram edit(Datagram d, std::size_t at, const std::string& bytes) {
  Datagram b = hex(bytes);
  if (d.size() < at + b.size()) d.resize(at + b.size());
  std::copy(b.begin(), b.end(), d.begin() + static_cast<long>(at));
  return d;
}

// Meant for sizes below the packet's own; a larger one would pad with zeros instead.
Datagram cut(Datagram d, std::size_t size) {
  d.resize(size);
  return d;
}

TEST(NbnsAnswer, AcceptsNamesWithAScopeOrAPointerBack) {
  // A scope label after the 32 letters.
  Datagram scoped(kNmbdAnswer.begin(), kNmbdAnswer.begin() + 45);
  // The copy stops before the closing zero at offset 45. The label 03 "LAN" and a new zero take
  // its place, and the rest follows from the type at 46.
  for (uint8_t b : hex("034c414e00")) scoped.push_back(b);
  scoped.insert(scoped.end(), kNmbdAnswer.begin() + 46, kNmbdAnswer.end());
  auto a = parseNbnsAnswer(scoped);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->scoped);
  EXPECT_EQ(a->name, wire("CONF1"));
  EXPECT_EQ(a->ttl, 21600u);

  // A question first, and the record's name pointing back at it.
  Datagram pointed = edit(kNmbdAnswer, 4, "0001");
  // Keeps the header and the complete name, which now belongs to the question.
  pointed.resize(46);
  // The first four bytes are the question's type and class. C00C is a pointer to offset 12, where
  // the question's name starts; after it come the record's type, class, time to live, length and
  // data.
  for (uint8_t b : hex("00200001" "c00c00200001000054600006a0007f000001")) pointed.push_back(b);
  a = parseNbnsAnswer(pointed);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, wire("CONF1"));
  EXPECT_EQ(a->data, hex("a0007f000001"));

  // A negative answer without a record.
  a = parseNbnsAnswer(hex("1234ad8600000000" "00000000"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rcode, 6);
  EXPECT_FALSE(a->hasRecord);
}

TEST(NbnsAnswer, RefusesWhatIsNotAWellFormedAnswer) {
  struct Case {
    const char* what;
    Datagram packet;
  };
  // Each packet departs from the good answer in one respect. 2D at offset 2 is AD without the
  // response bit, 51 is 'Q', the first letter past P, and C0FF points to offset 255, beyond the 62
  // bytes. 40 sets the top two bits to 01, neither a length nor a pointer. The last case announces
  // a label of 63 bytes and supplies two.
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the header", cut(kNmbdAnswer, 11)},
      {"a request", edit(kNmbdAnswer, 2, "2d")},
      {"the record cut in its name", cut(kNmbdAnswer, 30)},
      {"the record cut after its name", cut(kNmbdAnswer, 50)},
      {"the data cut short", cut(kNmbdAnswer, kNmbdAnswer.size() - 1)},
      {"a data length beyond the packet", edit(kNmbdAnswer, 54, "ffff")},
      {"a label of 31 letters", edit(kNmbdAnswer, 12, "1f")},
      {"a letter beyond P", edit(kNmbdAnswer, 13, "51")},
      {"an empty name", edit(cut(kNmbdAnswer, 12), 12, "00")},
      {"a pointer forward", edit(kNmbdAnswer, 12, "c0ff")},
      {"a pointer to itself", edit(kNmbdAnswer, 12, "c00c")},
      {"a reserved label form", edit(kNmbdAnswer, 12, "40")},
      {"a question cut short", edit(cut(kNmbdAnswer, 46), 4, "0001")},
      {"a scope running past the end", edit(cut(kNmbdAnswer, 45), 45, "3f4142")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    // A refusal has to give its reason as well, since the client's messages are built for a person
    // to read.
    EXPECT_FALSE(parseNbnsAnswer(c.packet, &why));
    EXPECT_FALSE(why.empty());
  }
  // A name of 255 bytes at most: 32 letters and scope labels beyond it.
  Datagram longName(kNmbdAnswer.begin(), kNmbdAnswer.begin() + 45);
  // 63 is the longest a label may be, so each label is valid by itself and only the sum is wrong:
  // 33 bytes of encoded name, 4 times 64 of scope and the closing zero make 290.
  for (int i = 0; i < 4; ++i) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'A');
  }
  longName.push_back(0);
  longName.insert(longName.end(), kNmbdAnswer.begin() + 46, kNmbdAnswer.end());
  EXPECT_FALSE(parseNbnsAnswer(longName));
}

// The request as the server got it.
struct Request {
  uint16_t id, flags;
  std::string name;
  uint32_t ttl;
  uint16_t nbFlags;
  std::string address;
};

Request read(const Datagram& d) {
  Request r{};
  // A request with one IPv4 address is 68 bytes: 12 of header, 38 of question, and a record whose
  // name is a two-byte pointer, with its time to live at 56, flags at 62 and address at 64. Any
  // other size gives an all-zero Request, so the caller's comparisons fail instead of reading past
  // the end.
  if (d.size() != 68) return r;
  r.id = static_cast<uint16_t>(d[0] << 8 | d[1]);
  r.flags = static_cast<uint16_t>(d[2] << 8 | d[3]);
  r.name = FakeNameServer::nameOf(d);
  r.ttl = static_cast<uint32_t>(d[56] << 24 | d[57] << 16 | d[58] << 8 | d[59]);
  r.nbFlags = static_cast<uint16_t>(d[62] << 8 | d[63]);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &d[64], text, sizeof text);
  r.address = text;
  return r;
}

// ASSERT_TRUE works only in functions returning void, so a failed connect is recorded here and the
// null pointer is still returned. The short timeout keeps the tests with silent servers quick.
std::unique_ptr<NbnsClient> client(const FakeNameServer& server, std::chrono::milliseconds timeout = 300ms) {
  std::string error;
  auto c = NbnsClient::connect(server.address(), error, timeout);
  EXPECT_TRUE(c) << error;
  return c;
}

TEST(NbnsClient, RegistersAndReleasesAGroupNameAsAPNode) {
  FakeNameServer server([](const Datagram& r) { return std::vector<Datagram>{FakeNameServer::answer(r)}; });
  auto c = client(server);
  EXPECT_EQ(c->registerGroup(wire("KQ-BBS")).result, NbnsClient::Result::Done);
  EXPECT_EQ(c->release(wire("KQ-BBS")).result, NbnsClient::Result::Done);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  const Request reg = read(got[0]), rel = read(got[1]);
  // Registration: opcode 5, recursion desired; one question, one record.
  EXPECT_EQ(reg.flags, 0x2900);
  // The four counts: one question, no answer, no authority record, one additional record. The
  // length 8 is given because the literal begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(std::string(got[0].begin() + 4, got[0].begin() + 12), std::string("\0\1\0\0\0\0\0\1", 8));
  EXPECT_EQ(reg.name, std::string("KQ-BBS         \0", 16));
  EXPECT_EQ(reg.ttl, NbnsClient::kTimeToLive);
  EXPECT_EQ(reg.nbFlags, 0xA000);  // group, P-node
  EXPECT_EQ(reg.address, "127.0.0.1");
  // Release: opcode 6, time to live 0, a new transaction.
  EXPECT_EQ(rel.flags, 0x3000);
  EXPECT_EQ(rel.name, reg.name);
  EXPECT_EQ(rel.ttl, 0u);
  EXPECT_EQ(rel.nbFlags, 0xA000);
  EXPECT_NE(rel.id, reg.id);
}

TEST(NbnsClient, TellsEachKindOfFailureApart) {
  using R = NbnsClient::Result;
  // `says` is a part of the outcome's explanation; an empty one is found in any text, so it checks
  // nothing.
  struct Case {
    const char* what;
    FakeNameServer::Reply reply;
    R result;
    const char* says;
  };
  const Case cases[] = {
      {"refused: name conflict", [](const Datagram& r) { return std::vector<Datagram>{FakeNameServer::answer(r, 6)}; },
       R::Refused, "error code 6"},
      {"silent", [](const Datagram&) { return std::vector<Datagram>{}; }, R::NoAnswer, "no answer within 300 ms"},
      {"nonsense", [](const Datagram& r) { return std::vector<Datagram>{edit(r, 4, "ffff")}; }, R::Malformed,
       "malformed"},
      {"too short to be anything", [](const Datagram&) { return std::vector<Datagram>{hex("12")}; }, R::Malformed,
       "malformed"},
      {"an answer to another kind of request",
       [](const Datagram& r) { return std::vector<Datagram>{edit(FakeNameServer::answer(r), 2, "85")}; },
       R::Malformed, "another kind"},
      {"an answer for another name",
       [](const Datagram& r) { return std::vector<Datagram>{edit(FakeNameServer::answer(r), 13, "46")}; },
       R::Malformed, "another name"},
      {"an old answer, then the right one",
       [](const Datagram& r) {
         // The old answer is a refusal with another transaction number. If the client took it, the
         // result would be Refused instead of Done.
         Datagram old = FakeNameServer::answer(r, 6);
         old[1] = static_cast<uint8_t>(old[1] + 1);
         return std::vector<Datagram>{old, FakeNameServer::answer(r)};
       },
       R::Done, ""},
      {"wait for acknowledgement, then the answer",
       [](const Datagram& r) {
         // BC00 is a response with opcode 7, wait for acknowledgement, instead of the
         // registration's 5.
         Datagram wack = edit(FakeNameServer::answer(r), 2, "bc00");
         // From offset 50: a time to live of 1, the seconds to wait, then two bytes of data
         // repeating the flags of the request, 2900. The packet therefore ends at 58.
         wack = edit(wack, 50, "00000001" "0002" "2900");
         wack.resize(58);
         return std::vector<Datagram>{wack, FakeNameServer::answer(r)};
       },
       R::Done, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNameServer server(c.reply);
    auto cl = client(server);
    const auto t0 = std::chrono::steady_clock::now();
    const NbnsClient::Outcome o = cl->registerGroup(wire("CONF3"));
    EXPECT_EQ(o.result, c.result) << o.why;
    EXPECT_NE(o.why.find(c.says), std::string::npos) << o.why;
    // A failure must name both the name and the server, so that the line makes sense without its
    // context.
    if (c.result != R::Done) {
      EXPECT_NE(o.why.find("CONF3 at the name server 127.0.0.1:"), std::string::npos) << o.why;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
}

TEST(NbnsClient, GivesUpAfterOneSecondHavingAskedTwice) {
  FakeNameServer server([](const Datagram&) { return std::vector<Datagram>{}; });
  std::string error;
  // No timeout is passed, so this runs with the client's default, unlike the tests that go through
  // client().
  auto c = NbnsClient::connect(server.address(), error);
  ASSERT_TRUE(c) << error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->registerGroup(wire("CONF1")).result, NbnsClient::Result::NoAnswer);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 3s);
  // Two requests for one registration: the silent first try is repeated once within the same
  // second.
  EXPECT_EQ(server.requests().size(), 2u);
}

// A UDP socket on a free port of the loopback address; the port in `port`.
int loopbackSocket(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
  // then tells which. The caller closes the socket.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return s;
}

TEST(NbnsClient, AServerThatOnlyEverAsksToWaitIsGivenUpOn) {
  // Every half second a wait for acknowledgement (WACK) of two seconds, for
  // twelve seconds: the client waits five seconds beyond its timeout at
  // most, however often it is asked to.
  uint16_t port = 0;
  const int s = loopbackSocket(port);
  std::atomic<bool> given{false};  // the client has its result
  std::thread server([s, &given] {
    Datagram request(1500);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    pollfd p{s, POLLIN, 0};
    // Bounded, so that the thread ends and join() returns even if no request ever arrives.
    if (::poll(&p, 1, 5000) != 1) return;
    const ssize_t got = ::recvfrom(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got <= 0) return;
    request.resize(static_cast<std::size_t>(got));
    Datagram wack = edit(FakeNameServer::answer(request), 2, "bc00");
    wack = edit(wack, 50, "00000002" "0002" "2900");
    wack.resize(58);
    // Twelve seconds is well past the longest wait allowed to the client, so a client that obeyed
    // every WACK would overrun the limit checked below. `given` ends the loop early once the
    // result is in.
    for (auto until = std::chrono::steady_clock::now() + 12s; !given && std::chrono::steady_clock::now() < until;) {
      ::sendto(s, wack.data(), wack.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
      std::this_thread::sleep_for(500ms);
    }
  });
  std::string error;
  auto c = NbnsClient::connect("127.0.0.1:" + std::to_string(port), error, 300ms);
  EXPECT_TRUE(c) << error;
  const auto t0 = std::chrono::steady_clock::now();
  // Not ASSERT_TRUE: leaving the test here would destroy a thread not yet joined, which ends the
  // whole program.
  if (c) {
    EXPECT_EQ(c->registerGroup(wire("CONF1")).result, NbnsClient::Result::NoAnswer);
  }
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2s);  // each wait asked for was granted
  // The timeout, the five seconds of extra waiting, and half a second of slack: 5.8 seconds.
  EXPECT_LT(took, 300ms + 5s + 500ms);
  given = true;
  server.join();
  ::close(s);
}

TEST(NbnsClient, ReadsOnlyTheServersAnswers) {
  // Another program on the machine answers first, from another port, with
  // the right transaction: not taken. The server itself stays silent.
  int impostor = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The reply function needs the server it is passed to, so it goes through this pointer. It is
  // set before the client exists, hence before any request can call the function.
  FakeNameServer* self = nullptr;
  FakeNameServer server([&](const Datagram& r) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(self->clientPort());
    // A positive answer, so taking it would turn the result into Done.
    const Datagram fake = FakeNameServer::answer(r);
    ::sendto(impostor, fake.data(), fake.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return std::vector<Datagram>{};
  });
  self = &server;
  auto c = client(server);
  EXPECT_EQ(c->registerGroup(wire("CONF2")).result, NbnsClient::Result::NoAnswer);
  ::close(impostor);
}

TEST(NbnsClient, ANameServerThatIsNotThereFailsAtOnce) {
  uint16_t port = 0;
  ::close(loopbackSocket(port));  // nothing listens on this port now
  std::string error;
  // Connecting succeeds with nobody listening, as UDP has no handshake; the failure shows only
  // with the first request.
  auto c = NbnsClient::connect("127.0.0.1:" + std::to_string(port), error);
  ASSERT_TRUE(c) << error;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c->registerGroup(wire("CONF1")).result, NbnsClient::Result::NoAnswer);
  // Below the default timeout of one second, so the result must come from the system's report of a
  // closed port, not from waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
}

TEST(NbnsClient, RefusesServersItCannotUse) {
  struct Case {
    const char* server;
    const char* says;
  };
  // 65536 is one more than a port can be, "13x" has a digit string with a tail, and a colon with
  // nothing after it is an error, not a request for the default port.
  const Case cases[] = {
      {"127.0.0.1:0", "port"},         {"127.0.0.1:65536", "port"}, {"127.0.0.1:13x", "port"},
      {"127.0.0.1:", "port"},          {"", "no name server"},      {":137", "no name server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    std::string error;
    EXPECT_FALSE(NbnsClient::connect(c.server, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::string error;
  auto c = NbnsClient::connect("127.0.0.1", error);
  ASSERT_TRUE(c) << error;
  // Without a colon the port is 137, the standard one of the NetBIOS name service.
  EXPECT_EQ(c->server(), "127.0.0.1:137");
}

}  // namespace
}  // namespace kq
