// A generated load tossed into real section files, compared with the bytes
// the tosser has always produced for it (checksums taken once from a toss
// known to be right). The load's texts are salted with the awkward cases of
// the body copy (CR LF and LF-only lines, soft returns, 0xFF, long words,
// lines of exactly 79 characters, trailing blanks, unknown areas), so that
// any change to the reader, the copy or the file layer that moves a single
// byte of a section, the rollback file or the console lines shows here.
// (The generator draws from the standard library's distributions, so the
// checksums hold for the toolchain the suite is built with.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "mailproc/packet_build.h"
#include "mailproc/tosser.h"
#include "platform/testing/test_host.h"
#include "tools/mail_load.h"
#include "tools/sample_board.h"

namespace kq::tools {
namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// One awkward case put into a message text after its first line (so that
// the AREA line stays as it is, unless the case is about the tag).
void salt(std::string& text, long serial, std::mt19937& rng) {
  const std::size_t first = text.find('\r') + 1;
  auto at = [&] { return first + rng() % (text.size() - first); };
  switch (serial % 12) {
    case 0: {  // CR LF lines
      for (std::size_t i = text.find('\r', first); i != std::string::npos; i = text.find('\r', i + 2))
        text.insert(i + 1, "\n");
      break;
    }
    case 1:  // LF-only lines
      for (std::size_t i = first; i < text.size(); ++i)
        if (text[i] == '\r') text[i] = '\n';
      break;
    case 2:  // soft returns inside and at the end of lines
      for (int k = 0; k < 6; ++k) text.insert(at(), rng() % 2 ? "\x8D" : "\x8D\n");
      break;
    case 3:  // 0xFF bytes
      for (int k = 0; k < 6; ++k) text.insert(at(), "\xFF");
      break;
    case 4:  // words of 79 characters and more
      text.insert(at(), std::string(79 + rng() % 150, 'w'));
      break;
    case 5:  // lines of exactly 78, 79 and 80 characters
      text.insert(first, std::string(78, 'x') + "\r" + std::string(79, 'y') + "\r" +
                             std::string(80, 'z') + "\r");
      break;
    case 6:  // trailing blanks, and blanks at a wrap
      text.insert(first, "tail   \r" + std::string(74, 'a') + "      " + std::string(20, 'b') + "\r");
      break;
    case 7:  // an area the board does not carry: net mail
      if (text.rfind("AREA:", 0) == 0) text.replace(0, first - 1, "AREA:NOSUCH_ECHO");
      break;
    case 8:  // the tag's first letters only: the first section they begin
      if (text.rfind("AREA:", 0) == 0) text.replace(0, first - 1, "AREA: area1");
      break;
    case 9:  // a text that ends in empty CR LF lines
      text += "\r\n\r\n";
      break;
    default: break;
  }
}

// Writes the packet and returns its size.
std::size_t writeLoadPacket(const std::string& path, const LoadSpec& spec) {
  LoadGenerator gen(spec);
  std::mt19937 rng(spec.seed * 7919u);
  std::string bytes;
  mail::appendPacketHeader(bytes, gen.header());
  for (long i = 0; i < spec.messages; ++i) {
    mail::PackedMessage m = gen.next();
    salt(m.text, i, rng);
    mail::appendPackedMessage(bytes, m);
  }
  mail::appendClosingWord(bytes);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes.size();
}

// Every file the toss leaves, with its size and checksum, and the console.
std::string tossed(kq::testing::TestHost& t, const LoadSpec& spec, int tosses) {
  // Names as the board writes them, the same in every run's directory.
  t.env.set("KQ_DRIVE_C", t.dir.path());
  t.dir.write("MSGS/.keep", "");
  const std::string packet = "C:\\LOAD.PKT";
  writeLoadPacket(t.dir / "LOAD.PKT", spec);
  Settings board;
  const BoardSpec b = loadBoard("C:\\MSGS\\", spec.areas);
  board.sectionPrefix = b.sectionPrefix;
  for (std::size_t i = 0; i < b.sections.size(); ++i) board.sections[i].name = b.sections[i].name;

  std::string listing;
  char line[96];
  for (int n = 0; n < tosses; ++n) {
    int32_t total = 0;
    EXPECT_EQ(mail::tossPacketFile(t.host(), board, packet, &total), 0);
    EXPECT_EQ(total, spec.messages);
  }
  for (int k = 1; k <= spec.areas + 1; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "SEC%02d", k);
    const std::string bytes = readAll(t.dir / ("MSGS/" + std::string(name)));
    std::snprintf(line, sizeof line, "%s %zu %016llx\n", name, bytes.size(),
                  static_cast<unsigned long long>(fnv1a(bytes)));
    listing += line;
  }
  const std::string rollback = readAll(t.dir / "LOAD.PK$");
  std::snprintf(line, sizeof line, "rollback %zu %016llx\n", rollback.size(),
                static_cast<unsigned long long>(fnv1a(rollback)));
  listing += line;
  std::snprintf(line, sizeof line, "console %zu %016llx\n", t.console.out.size(),
                static_cast<unsigned long long>(fnv1a(t.console.out)));
  listing += line;
  return listing;
}

struct LoadCase {
  const char* what;
  long messages;
  int areas;
  int runLength;
  uint32_t seed;
  int tosses;  // the same packet again appends to the sections it filled
  const char* sections;  // SEC01 (net mail), SEC02.., rollback file, console
};

TEST(LoadToss, SectionsAreByteForByteWhatTheTosserHasAlwaysWritten) {
  const LoadCase cases[] = {
      {"runs of about 25 per area", 3000, 20, 25, 11, 1,
       "SEC01 536031 1e07aa7d73204710\n"
       "SEC02 291446 c0d46ad58145e84f\n"
       "SEC03 242171 150a20b3a6b7aae6\n"
       "SEC04 264341 730aafe9c81ccbb5\n"
       "SEC05 176708 79c49890f5522090\n"
       "SEC06 271644 63dde605c616090c\n"
       "SEC07 220363 c2b1bbf62ae481c4\n"
       "SEC08 233506 52b3a46142402585\n"
       "SEC09 222352 e3b500f664a0bfb5\n"
       "SEC10 244420 c6cf1bf029106286\n"
       "SEC11 731858 6afe4c10fa7ccbef\n"
       "SEC12 236783 d41b4b2b86017374\n"
       "SEC13 288547 fa4783aabaa6b6a8\n"
       "SEC14 194180 95a5d76e06066706\n"
       "SEC15 186368 c7ace3a1273d124e\n"
       "SEC16 227302 53f34f03dc14a95a\n"
       "SEC17 224195 03865b21d03124b6\n"
       "SEC18 182572 a6da461d5b960f25\n"
       "SEC19 125741 f404b7b4be6ba49c\n"
       "SEC20 199289 465e8e10baeee215\n"
       "SEC21 148165 d102198836ba4dc2\n"
       "rollback 21172 10b7d91da530a2d1\n"
       "console 193190 b6eff2282febffe4\n"},
      {"every message for another area", 3000, 20, 1, 12, 1,
       "SEC01 539260 311c2232bec8387a\n"
       "SEC02 225003 498424ee3e619504\n"
       "SEC03 225650 b7bab2d836d1a78e\n"
       "SEC04 225486 13d195d7e85603cf\n"
       "SEC05 228569 188ace4149cb38aa\n"
       "SEC06 223566 149432d70b4a0801\n"
       "SEC07 226311 e8ba6963cde5bc59\n"
       "SEC08 223456 7f2b077ca93606f9\n"
       "SEC09 222359 a725978c8b2810ec\n"
       "SEC10 224751 c972942350e889f7\n"
       "SEC11 672203 4c25ac0af5f3745e\n"
       "SEC12 223314 d12a6019e54327de\n"
       "SEC13 228377 50d1ff816d2ebd3f\n"
       "SEC14 220233 a108b02ec6db3882\n"
       "SEC15 220242 04f8daf0239bff83\n"
       "SEC16 220858 be8a6f52dea24565\n"
       "SEC17 225303 b6e27fb1c9e5851e\n"
       "SEC18 221568 8d67c9cb9f65e7ba\n"
       "SEC19 221529 4733e04b7363beb5\n"
       "SEC20 220958 0bc0596475356548\n"
       "SEC21 226865 81b4520be4afd340\n"
       "rollback 67648 ee134000d47f1178\n"
       "console 272318 9e1e2fb04733a625\n"},
      {"the same packet twice into filled sections", 1500, 6, 8, 13, 2,
       "SEC01 977882 2b54fd9c129b4eaf\n"
       "SEC02 779976 57ef33e340dd1965\n"
       "SEC03 861944 803bf798d78f6865\n"
       "SEC04 662244 89ff5f7df7e71216\n"
       "SEC05 607496 10f98cbe7f2bbe7b\n"
       "SEC06 863502 f749f6f61e87cdb1\n"
       "SEC07 694800 6bd80f95a2587127\n"
       "rollback 10033 420e0792458e6318\n"
       "console 199122 0ccdeba7c49bb489\n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    kq::testing::TestHost t;
    LoadSpec spec;
    spec.messages = c.messages;
    spec.areas = c.areas;
    spec.runLength = c.runLength;
    spec.seed = c.seed;
    EXPECT_EQ(tossed(t, spec, c.tosses), c.sections);
  }
}

}  // namespace
}  // namespace kq::tools
