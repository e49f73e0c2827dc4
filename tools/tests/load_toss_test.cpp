// A generated load tossed into real section files, compared with the bytes
// the tosser has always produced for it (checksums taken once from a toss
// known to be right). The load's texts are salted with the awkward cases of
// the body copy (CR LF and LF-only lines, soft returns, 0xFF, long words,
// lines of exactly 79 characters, trailing blanks, unknown areas), so that
// any change to the reader, the copy or the file layer that moves a single
// byte of a section, the toss journal or the console lines shows here.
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
      // Each draw in a statement of its own (here and below): compilers
      // evaluate a call's arguments in different orders, and the load would
      // differ with them.
      for (int k = 0; k < 6; ++k) {
        const char* soft = rng() % 2 ? "\x8D" : "\x8D\n";
        text.insert(at(), soft);
      }
      break;
    case 3:  // 0xFF bytes
      for (int k = 0; k < 6; ++k) text.insert(at(), "\xFF");
      break;
    case 4: {  // words of 79 characters and more
      const std::size_t length = 79 + rng() % 150;
      text.insert(at(), std::string(length, 'w'));
      break;
    }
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
  std::string journal;
  for (int n = 0; n < tosses; ++n) {
    int32_t total = 0;
    EXPECT_EQ(mail::tossPacketFile(t.host(), board, packet, &total, &journal), 0);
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
  // The last toss's journal, as a kill before the packet's deletion leaves it.
  const std::string rollback = readAll(*t.host().fs.hostPath(journal));
  std::snprintf(line, sizeof line, "journal %zu %016llx\n", rollback.size(),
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
  const char* sections;  // SEC01 (net mail), SEC02.., toss journal, console
};

TEST(LoadToss, SectionsAreByteForByteWhatTheTosserHasAlwaysWritten) {
  const LoadCase cases[] = {
      {"runs of about 25 per area", 3000, 20, 25, 11, 1,
       "SEC01 536088 ea16ee4aa4656937\n"
       "SEC02 291470 382ad4f78a059ebd\n"
       "SEC03 242200 5a7229d9192cc52e\n"
       "SEC04 264364 d6339be552cf7e1e\n"
       "SEC05 176723 b46084a81c42a2d7\n"
       "SEC06 271662 5bf0972b58d8552e\n"
       "SEC07 220390 78a8646b3be23e10\n"
       "SEC08 233528 e1c8ed55bcf00e1b\n"
       "SEC09 222368 8f5b5ec17ae5d700\n"
       "SEC10 244443 f7db6012192b7f6d\n"
       "SEC11 731931 20698c0101edadd5\n"
       "SEC12 236804 4500ee5970fb6af0\n"
       "SEC13 288565 656c6f0463516dbc\n"
       "SEC14 194197 d0c6180033e20c93\n"
       "SEC15 186379 22b449d33dada547\n"
       "SEC16 227319 87cbe42c91c7e0af\n"
       "SEC17 224209 2f5cfd6808684d76\n"
       "SEC18 182582 ab88f37e3f56b2e5\n"
       "SEC19 125753 effda8b32706a456\n"
       "SEC20 199297 fe716581b5b4522f\n"
       "SEC21 148176 d6345d3db916b86c\n"
       "journal 476 725f3d06638cc72d\n"
       "console 193190 b6eff2282febffe4\n"},
      {"every message for another area", 3000, 20, 1, 12, 1,
       "SEC01 539324 acfeefcdea4ace7f\n"
       "SEC02 225020 9cefaea221b48991\n"
       "SEC03 225668 b0d72d6971c2bc92\n"
       "SEC04 225506 25d582e9b4922801\n"
       "SEC05 228590 38dc7fb407b1e3bc\n"
       "SEC06 223594 0af6d3c0f2455172\n"
       "SEC07 226325 44eeb3b91f24ebd3\n"
       "SEC08 223474 8943b23f71def92b\n"
       "SEC09 222379 dc53a8c976f72cce\n"
       "SEC10 224764 c2ab08c5d2aa476b\n"
       "SEC11 672268 b5317fbdd11d1b61\n"
       "SEC12 223337 5ed4709e0e8bf707\n"
       "SEC13 228393 2e9b27e8e3940c25\n"
       "SEC14 220259 cd3dabd6336dbcec\n"
       "SEC15 220258 23d4c2dc81b6fcf2\n"
       "SEC16 220882 844d4c69e41bcc83\n"
       "SEC17 225320 2ddfd58059fcffaa\n"
       "SEC18 221591 29cff7212f78b1f7\n"
       "SEC19 221549 650ffbce722774dd\n"
       "SEC20 220976 74ae1d14ef74497b\n"
       "SEC21 226888 44d32bdfde0e545e\n"
       "journal 476 752e748bf7aac901\n"
       "console 272318 9e1e2fb04733a625\n"},
      {"the same packet twice into filled sections", 1500, 6, 8, 13, 2,
       "SEC01 977982 358b3f21392c32d9\n"
       "SEC02 780042 898985248bb1f388\n"
       "SEC03 862020 49ca9ff38ab38856\n"
       "SEC04 662302 c560c9b849e4d509\n"
       "SEC05 607554 78730b3e67a0dfe9\n"
       "SEC06 863570 57f4e36c504af797\n"
       "SEC07 694836 4441365ec4641403\n"
       "journal 231 1d7c49c98525b9c7\n"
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
