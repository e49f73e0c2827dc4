// Where a program finds its definitions file: beside the program file, then
// in $KQ_DEF_DIR, then in the host's definitions directory.
#include "common/definitions_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_host.h"

namespace kq {
namespace {

using testing::TestHost;

TEST(LocateDefinitions, TakesTheFirstPlaceThatHoldsTheFile) {
  // "@" stands for the test directory: @/prog holds the program, @/defs is
  // the usual KQ_DEF_DIR, @/etc the host's definitions directory.
  struct Case {
    const char* name;
    const char* files;   // which of prog, defs, etc hold KQMAIL.DEF ('p', 'd', 'e')
    const char* defDir;  // KQ_DEF_DIR, nullptr: not set
    const char* read;    // the path taken; "" when none holds the file
  };
  const Case cases[] = {
      {"beside the program wins", "pde", "@/defs", "@/prog/KQMAIL.DEF"},
      {"then KQ_DEF_DIR", "de", "@/defs", "@/defs/KQMAIL.DEF"},
      {"then the host's directory", "e", "@/defs", "@/etc/KQMAIL.DEF"},
      {"KQ_DEF_DIR not set", "de", nullptr, "@/etc/KQMAIL.DEF"},
      {"KQ_DEF_DIR empty", "d", "", ""},
      {"KQ_DEF_DIR ending in its separator", "d", "@/defs/", "@/defs/KQMAIL.DEF"},
      {"KQ_DEF_DIR as a DOS path", "d", "C:\\DEFS", "C:\\DEFS\\KQMAIL.DEF"},
      {"nowhere", "", "@/defs", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    auto expand = [&t](std::string s) { return s.rfind('@', 0) == 0 ? t.dir.path() + s.substr(1) : s; };
    t.env.set("KQ_DRIVE_C", t.dir.path());
    t.host().definitionsDir = t.dir / "etc";
    if (c.defDir) t.env.set("KQ_DEF_DIR", expand(c.defDir));
    for (const char* dir : {"prog", "defs", "etc"}) t.dir.write(std::string(dir) + "/.keep", "");
    for (const char* p = c.files; *p; ++p)
      t.dir.write(std::string(*p == 'p' ? "prog" : *p == 'd' ? "defs" : "etc") + "/KQMAIL.DEF", "x");
    const DefinitionsFile f = locateDefinitions(t.host(), t.dir / "prog/KQMAIL.DEF");
    EXPECT_EQ(f.found, c.read[0] != '\0');
    EXPECT_EQ(f.path, f.found ? expand(c.read) : t.dir / "prog/KQMAIL.DEF");
  }
}

TEST(LocateDefinitions, FindsTheNameInAnyCaseAndPassesOverDirectories) {
  TestHost t;
  t.host().definitionsDir = t.dir / "etc";
  t.dir.write("prog/KQMAIL.DEF/.keep", "");  // a directory of that name is no file
  t.dir.write("etc/kqmail.def", "x");
  const DefinitionsFile f = locateDefinitions(t.host(), t.dir / "PROG/KQMAIL.DEF");
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.path, t.dir / "etc/KQMAIL.DEF");
  EXPECT_EQ(definitionsNote(t.host(), "kqmail", f), "kqmail: definitions read from " + t.dir / "etc/kqmail.def");
}

TEST(LocateDefinitions, TheNoteNamesEveryPlaceLookedAt) {
  TestHost t;
  t.host().definitionsDir = "/nonexistent/kq-suite";
  t.env.set("KQ_DEF_DIR", t.dir / "defs");
  const DefinitionsFile f = locateDefinitions(t.host(), t.dir / "prog/KQFILCVT.DEF");
  EXPECT_FALSE(f.found);
  EXPECT_EQ(f.path, t.dir / "prog/KQFILCVT.DEF");
  EXPECT_EQ(definitionsNote(t.host(), "kqfilcvt", f),
            "kqfilcvt: no definitions file (looked for " + t.dir / "prog/KQFILCVT.DEF, " +
                t.dir / "defs/KQFILCVT.DEF, /nonexistent/kq-suite/KQFILCVT.DEF; KQ_DEF_DIR may "
                        "name the directory that holds it)");
}

}  // namespace
}  // namespace kq
