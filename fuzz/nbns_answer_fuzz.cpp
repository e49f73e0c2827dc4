// A name server's answer from the network, any bytes: taking it apart
// never reads past the packet, and what it yields keeps its shape (the
// fields in range, the record's data inside the packet, the name the 32
// letters of the packet encode).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_host.h"
#include "platform/nbns_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kq::fuzz::check;
  std::string why;
  const auto answer = kq::parseNbnsAnswer(std::span<const uint8_t>(data, size), &why);
  if (!answer) {
    check(!why.empty(), "a refused packet says why");
    return 0;
  }
  check(size >= kq::nbns::kHeaderSize, "an answer holds a header");
  check(answer->opcode < 16 && answer->rcode < 16, "opcode and error code are four bits");
  check((data[2] & 0x80) != 0, "only answers are taken");
  if (!answer->hasRecord) return 0;
  check(answer->data.size() + 10 + 2 <= size, "the record's data lie inside the packet");
  // The name's 32 letters stand in the packet, as the name encodes them.
  const auto encoded = kq::encodeNbnsName(answer->name);
  check(std::search(data, data + size, encoded.begin() + 1, encoded.begin() + 33) != data + size,
        "the name is the letters of the packet");
  return 0;
}
