// The packet reader over any bytes: refill, search and parse never read past
// the fill count, the positions stay in the buffer, the parsed fields keep
// their widths; the body copy of every text keeps the stored form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_host.h"
#include "mailproc/packet.h"
#include "mailproc/packet_reader.h"
#include "mailproc/tosser.h"

namespace {

void checkStoredBody(const std::string& body) {
  using kq::fuzz::check;
  // An empty body passes; any other must have its last line closed.
  check(body.empty() || body.back() == '\r', "a stored body ends with CR");
  std::size_t width = 0;
  // Taken as unsigned char, since 0xFF and 0x8D would compare as negative values where char is
  // signed.
  for (unsigned char c : body) {
    check(c != '\n' && c != 0xFF && c != 0x8D && c != 0, "no LF, 0xFF, 0x8D or NUL is stored");
    // CR starts the count again and is not counted itself: 79 characters and a CR pass, an 80th
    // character fails.
    width = c == '\r' ? 0 : width + 1;
    check(width <= kq::mail::kStoredLineWidth, "a stored line holds at most 79 characters");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kq::fuzz::check;
  kq::Host& host = kq::fuzz::host().host();
  kq::fuzz::writeFile("reader.pkt", data, size);

  kq::mail::MailContext ctx(host);
  check(ctx.buffer.allocate(), "buffer");
  auto r = host.fs.open("reader.pkt", kq::OpenMode{});
  check(static_cast<bool>(r), "open");
  uint8_t header[kq::mail::kPacketHeaderSize] = {};
  // Moves the file past the packet header before the reader takes over. A shorter file simply
  // leaves the rest of the array zero.
  r.file->read(header, sizeof header);

  kq::mail::PacketReader reader(ctx, *r.file);
  reader.reset();
  kq::mail::ParsedMessage m;
  long rounds = 0;
  while (reader.refill()) {
    // A refill that kept returning true without getting ahead would loop for ever; the limit turns
    // that into a failure.
    check(++rounds < 1000000, "the reader comes to an end");
    check(reader.fill() >= 0 && reader.fill() <= static_cast<int32_t>(kq::mail::PacketBuffer::kSize),
          "fill count within the buffer");
    if (!reader.findNext()) continue;
    // Strictly below, since a found word needs a byte there; after parse the position may equal
    // the fill count, with all data used.
    check(reader.position() < reader.fill(), "a found type word lies below the fill count");
    const kq::mail::ParseResult res = reader.parse(m);
    check(reader.position() <= reader.fill(), "parse stays below the fill count");
    if (res != kq::mail::ParseResult::Parsed) continue;
    check(m.textPosition <= m.textEnd && m.textEnd <= reader.fill(), "text inside the data");
    check(m.header.to().size() <= 35 && m.header.from().size() <= 35, "names keep 35");
    check(m.header.subject().size() <= 71, "subject keeps 71");
    check(m.header.packetDate().size() <= 33, "date keeps 33");
    check(m.echoTag.size() <= 72, "echo tag keeps 72");
    check((m.header.attributes() & 0x008C) == 0x000C, "bits 2 and 3 set, bit 7 clear");
    // Points into the reader's own buffer, so the text is copied out before the next refill.
    const auto* text = reinterpret_cast<const char*>(reader.data()) + m.textPosition;
    checkStoredBody(kq::mail::storedBody(std::string(text, static_cast<std::size_t>(m.textEnd - m.textPosition))));
    // Steps over the byte that ends the text, if there is one: with a fill count of 600, a text
    // ending at 500 goes on at 501, and one ending at 600 stays at 600.
    reader.setPosition(m.textEnd < reader.fill() ? m.textEnd + 1 : reader.fill());
  }
  // The raw input goes through as well, so storedBody meets every byte even when no message
  // parses.
  checkStoredBody(kq::mail::storedBody(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
