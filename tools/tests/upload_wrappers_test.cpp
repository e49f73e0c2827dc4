// The archive converter's pack and comment wrappers, run for real with the
// Debian archivers; what they make is read back by the archivers' own
// extractors.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <ostream>
#include <string>

#include "tools/tests/tool_run.h"

namespace kq::tools::testing {
namespace {

const std::string kWrappers = KQ_WRAPPERS_DIR;

std::string wrapper(const std::string& name) { return shellQuote(kWrappers + "/" + name); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every regular file below `dir`, relative name -> contents.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  Ran r = runIn(dir, "find . -type f | sed 's|^\\./||' | LC_ALL=C sort");
  std::size_t start = 0;
  while (start < r.output.size()) {
    const std::size_t nl = r.output.find('\n', start);
    const std::string name = r.output.substr(start, nl - start);
    start = nl + 1;
    files[name] = readFile(dir + "/" + name);
  }
  return files;
}

std::string digits(std::size_t n) {
  std::mt19937 random(1991);
  std::string text;
  while (text.size() < n) text += std::to_string(random()) + " ";
  return text;
}

struct Format {
  const char* type;
  const char* packer;     // our wrapper
  const char* tool;       // the archiver it runs
  const char* extract;    // extracts ARCHIVE (given after it) into the current directory
  const char* extractor;  // the program that reads it back
  bool directories;       // the format keeps subdirectories
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.type; }

const Format kFormats[] = {
    {"ZIP", "kqmkzip", "zip", "unzip -qq", "unzip", true},
    {"ARC", "kqmkarc", "arc", "arc x", "arc", false},
    {"LZH", "kqmklzh", "lha", "lhasa xq", "lhasa", true},
};

class UploadPacker : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    KQ_REQUIRE_COMMAND(GetParam().tool);
    KQ_REQUIRE_COMMAND(GetParam().extractor);
    runIn(dir.path(), "mkdir -p UP/kqfilcvt.tmp out");
  }
  Ran pack(const std::string& words) { return runIn(dir / "UP", wrapper(GetParam().packer) + " " + words); }
  std::string archive(const std::string& base) const { return dir / ("UP/" + base + "." + GetParam().type); }
  std::map<std::string, std::string> readBack(const std::string& base) {
    runIn(dir.path(), "rm -rf out && mkdir out");
    Ran r = runIn(dir / "out", std::string(GetParam().extract) + " " + shellQuote(archive(base)) + " >/dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    // lhasa hands the names of MS-DOS archives back in lower case.
    std::map<std::string, std::string> files;
    for (auto& [name, bytes] : tree(dir / "out")) files[upper(name)] = bytes;
    return files;
  }
  Scratch dir;
};

TEST_P(UploadPacker, PacksEverythingOfThePatternUnderNamesRelativeToIt) {
  std::map<std::string, std::string> files = {
      {"README.TXT", "read me\r\n"},
      {"GAME.EXE", std::string("MZ\0\x01\xff binary", 12) + std::string(3000, 'g')},
      {".PROFILE", "a hidden file"},
      {"-X.TXT", "a name like an option"},
      {"O $(X);.TXT", "a name with shell characters"},
      // Text that arc squeezes, which Debian's arc cannot read back whole.
      {"DIGITS.TXT", digits(30000)},
  };
  if (GetParam().directories) files["DOCS/MANUAL.TXT"] = "in a subdirectory";
  for (const auto& [name, bytes] : files) {
    runIn(dir / "UP/kqfilcvt.tmp", "mkdir -p \"$(dirname " + shellQuote(name) + ")\"");
    writeFile(dir / ("UP/kqfilcvt.tmp/" + name), bytes);
  }
  Ran r = pack("-9 GAME " + shellQuote(dir / "UP/kqfilcvt.tmp/*.*"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readBack("GAME"), files);
  EXPECT_EQ(runIn(dir / "UP", "ls -A").output, std::string("GAME.") + GetParam().type + "\nkqfilcvt.tmp\n")
      << "nothing else is left behind";
  // A name the options could take for one of theirs is only a name.
  r = pack("-GAME " + shellQuote(dir / "UP/kqfilcvt.tmp/*"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readBack("-GAME"), files);
}

TEST_P(UploadPacker, RefusesRatherThanReplaceReadThroughALinkOrLoseAFile) {
  writeFile(dir / "SECRET", "the shadow file");
  writeFile(dir / "UP/kqfilcvt.tmp/A.TXT", "a");
  struct Case {
    const char* name;
    std::string setUp;  // shell, in UP
    std::string words;
    bool formatKeepsIt;  // the case succeeds where the format keeps directories
  };
  const std::string all = " " + shellQuote(dir / "UP/kqfilcvt.tmp/*.*");
  const Case cases[] = {
      {"the new name is taken", std::string("echo other upload > game.") + GetParam().type, "GAME" + all, false},
      {"a link in the tree", "ln -s ../../SECRET kqfilcvt.tmp/SHADOW.TXT", "GAME" + all, false},
      {"a link deeper down", "mkdir -p kqfilcvt.tmp/D && ln -s ../../../SECRET kqfilcvt.tmp/D/S", "GAME" + all,
       false},
      {"a FIFO", "mkfifo kqfilcvt.tmp/PIPE", "GAME" + all, false},
      {"nothing to pack", "rm -f kqfilcvt.tmp/*", "GAME" + all, false},
      {"an unknown option", "", "-Q GAME" + all, false},
      {"no pattern", "", "GAME", false},
      {"a subdirectory", "mkdir -p kqfilcvt.tmp/SUB && echo s > kqfilcvt.tmp/SUB/S.TXT", "GAME" + all, true},
      {"a long name", "echo long > kqfilcvt.tmp/AVERYLONGNAME.DOCUMENT", "GAME" + all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runIn(dir / "UP", "rm -rf kqfilcvt.tmp ./game.* GAME.* && mkdir kqfilcvt.tmp && echo a > kqfilcvt.tmp/A.TXT");
    if (!c.setUp.empty()) {
      ASSERT_EQ(runIn(dir / "UP", c.setUp).status, 0);
    }
    const std::string before = runIn(dir / "UP", "ls -A").output;
    Ran r = pack(c.words);
    if (c.formatKeepsIt && GetParam().directories) {
      EXPECT_EQ(r.status, 0) << r.output;
      continue;
    }
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(runIn(dir / "UP", "ls -A").output, before) << "nothing made, nothing left behind";
  }
  EXPECT_EQ(readFile(dir / "UP/game." + std::string(GetParam().type)), "");
  EXPECT_EQ(readFile(dir / "SECRET"), "the shadow file");
}

INSTANTIATE_TEST_SUITE_P(Formats, UploadPacker, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.type); });

TEST(ZipComment, CommentFromStandardInputByFullOrBaseName) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  Scratch dir;
  writeFile(dir / "A.TXT", "contents stay");
  writeFile(dir / "COMMENT.TXT", "Converted on the KQ board\r\nCall 555-0100\r\n");
  ASSERT_EQ(runIn(dir.path(), "zip -q game.zip A.TXT && rm A.TXT").status, 0);
  for (const std::string& words : {std::string("-Z GAME"), std::string("-z game.zip"), std::string("GAME")}) {
    SCOPED_TRACE(words);
    Ran r = runIn(dir.path(), wrapper("kqzipcmt") + " " + words + " <COMMENT.TXT");
    ASSERT_EQ(r.status, 0) << r.output;
    Ran shown = runIn(dir.path(), "unzip -z game.zip");
    EXPECT_NE(shown.output.find("Converted on the KQ board"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("Call 555-0100"), std::string::npos) << shown.output;
    EXPECT_EQ(runIn(dir.path(), "unzip -p game.zip A.TXT").output, "contents stay");
  }
  for (const std::string& words : {std::string("-Z NOSUCH"), std::string("COMMENT.TXT"), std::string("")}) {
    SCOPED_TRACE(words);
    EXPECT_NE(runIn(dir.path(), wrapper("kqzipcmt") + " " + words + " <COMMENT.TXT").status, 0);
  }
  EXPECT_EQ(readFile(dir / "COMMENT.TXT"), "Converted on the KQ board\r\nCall 555-0100\r\n");
}

// The names of `dir` that were deleted or renamed away while `command` ran
// there: for a moment nothing had such a name.
std::vector<std::string> namesTakenAway(const std::string& dir, const std::string& command, Ran& ran) {
  std::vector<std::string> names;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_DELETE | IN_MOVED_FROM), 0);
  ran = runIn(dir, command);
  alignas(inotify_event) char buf[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      if (e->len > 0) names.emplace_back(e->name);
      at += sizeof(inotify_event) + e->len;
    }
  }
  ::close(fd);
  return names;
}

// The archive is what the converter has left of an upload once the old one
// is deleted: a run killed while its comment is set must find it whole, so
// its name never goes missing, beside the converter's temporary directory
// or alone (LABEL mode). Nothing of the work stays behind.
TEST(ZipComment, TheArchiveNeverGoesMissingWhileItsCommentIsSet) {
  KQ_REQUIRE_COMMAND("zip");
  KQ_REQUIRE_COMMAND("unzip");
  for (const bool converting : {true, false}) {
    SCOPED_TRACE(converting ? "beside kqfilcvt.tmp" : "alone");
    Scratch dir;
    writeFile(dir / "A.TXT", digits(200000));
    writeFile(dir / "COMMENT.TXT", "Converted on the KQ board\r\n");
    ASSERT_EQ(runIn(dir.path(), "zip -q GAME.ZIP A.TXT && rm A.TXT").status, 0);
    if (converting) runIn(dir.path(), "mkdir kqfilcvt.tmp");
    const std::string before = runIn(dir.path(), "ls -A").output;
    Ran r;
    const std::vector<std::string> away = namesTakenAway(dir.path(), wrapper("kqzipcmt") + " -Z GAME <COMMENT.TXT", r);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(std::count(away.begin(), away.end(), "GAME.ZIP"), 0);
    EXPECT_NE(runIn(dir.path(), "unzip -z GAME.ZIP").output.find("Converted on the KQ board"), std::string::npos);
    EXPECT_EQ(runIn(dir.path(), "unzip -p GAME.ZIP A.TXT").output, digits(200000));
    EXPECT_EQ(runIn(dir.path(), "ls -A").output, before) << "nothing left beside the archive";
    if (converting) {
      EXPECT_EQ(runIn(dir / "kqfilcvt.tmp", "ls -A").output, "");
    }

    // A damaged archive fails and stays as it was, with nothing left.
    writeFile(dir / "GAME.ZIP", "PK but no archive");
    r = runIn(dir.path(), wrapper("kqzipcmt") + " -Z GAME <COMMENT.TXT");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_EQ(readFile(dir / "GAME.ZIP"), "PK but no archive");
    EXPECT_EQ(runIn(dir.path(), "ls -A").output, before);
    if (converting) {
      EXPECT_EQ(runIn(dir / "kqfilcvt.tmp", "ls -A").output, "");
    }
  }
}

}  // namespace
}  // namespace kq::tools::testing
