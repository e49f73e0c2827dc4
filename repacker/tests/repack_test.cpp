// Whole runs of kqrepack over a board in a temporary directory: which
// messages each section keeps, what is printed, and how bad sections end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/testing/fault_fs.h"
#include "repacker/tests/board.h"

namespace kq::repack::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Puts sections built in memory on a temporary board, runs the repacker over them and compares the
// rewritten file, the captured console and the exit code with what is expected. Messages go
// through sectionBytes and putSection to disk, repack runs with the chosen options, and walk reads
// the result back. Expectations follow two stages: a copy that drops deleted or refused messages,
// then a purge of the oldest if more than the level remain. Table tests reuse one board, so their
// loops clear the console and rewrite levels and section before a run.
std::vector<int32_t> range(int32_t from, int32_t to, const std::set<int32_t>& without = {}) {
  std::vector<int32_t> out;
  for (int32_t n = from; n <= to; ++n) {
    if (!without.count(n)) out.push_back(n);
  }
  return out;
}

// Asking for more than there is gives the whole list, since the minimum keeps the start from
// moving before begin().
std::vector<int32_t> lastOf(std::vector<int32_t> v, std::size_t n) {
  return std::vector<int32_t>(v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end());
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Steps of 7 modulo 26 visit all 26 letters before repeating, so a body shifted or joined wrongly
// by a few bytes no longer compares equal. The seed changes the starting letter.
std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + seed) % 26);
  return s;
}

// One run over section 1 and its expected end. Messages must be numbered 1, 2, 3 and so on without
// gaps, because the test finds the input of a kept message by its number, and options must not be
// empty, because the first one is looked at.
struct Scenario {
  std::string name;
  std::vector<Msg> messages;
  std::map<int, int> levels;  // configured levels
  std::vector<std::string> options;
  std::string keys;  // typed for -I
  std::vector<int32_t> kept;
  int32_t highest;
  std::vector<std::string> printed;
  std::vector<std::string> notPrinted = {};
  std::size_t questions = 0;  // interactive questions shown
};

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  const std::set<int32_t> tenDeleted{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
  auto twelveHundred = [&] {
    auto m = numbered(1200);
    for (auto& msg : m) msg.deleted = tenDeleted.count(msg.number) > 0;
    return m;
  };
  // Five messages with one deleted and level 4: the count of 5 gets the section worked on, and
  // dropping 3 leaves 4, so the copy alone decides what is kept and no purge blurs the effect of
  // the mode.
  auto flaggedFive = [] {
    auto m = numbered(5);
    m[1].flagged = m[3].flagged = true;  // 2 and 4
    m[2].deleted = true;                 // 3
    return m;
  };

  // The purge counts messages that are not deleted: 1200 - 10 = 1190, of which 1190 - 1000 = 190
  // go. Those are 1 to 191 without the deleted 100, so the first one kept is 192.
  out.push_back({"1200 messages, -P1000, 10 deleted",
                 twelveHundred(),
                 {},
                 {"-D", "-P1000"},
                 "",
                 lastOf(range(1, 1200, tenDeleted), 1000),
                 1200,
                 {"KQREPACK: Purge invoked: 1000 Cutoff level is 1000\n",
                  "Repacking Section 1: Purge Level = 1000\n",
                  "Purging 190 of a Total of 1190 Messages from Section 1 [COMMANDLINE]\n"},
                 {"Too New"}});
  {
    auto m = twelveHundred();
    m[149].entry = entryText(kNow - kHour);  // the 150th oldest
    std::set<int32_t> below150 = tenDeleted;
    for (int32_t n = 1; n < 150; ++n) below150.insert(n);
    // The announced 190 is the plan, printed before the pass meets message 150. Only 1 to 149
    // without 100 go, which is 148 messages, and 1042 stay although the level is 1000.
    out.push_back({"the 150th oldest entered an hour ago",
                   m,
                   {},
                   {"-D", "-P1000"},
                   "",
                   range(1, 1200, below150),
                   1200,
                   {"Purging 190 of a Total of 1190 Messages from Section 1 [COMMANDLINE]\n",
                    "Messages Found Too New to Purge - Continuing With Partial Purge."}});
  }
  // The smaller of the two limits rules: 1200 - 500 = 700 go, and the label names the
  // configuration.
  out.push_back({"configured 500 against -P1000",
                 numbered(1200),
                 {{1, 500}},
                 {"-P1000"},
                 "",
                 range(701, 1200),
                 1200,
                 {"Repacking Section 1: Purge Level = 500\n",
                  "Purging 700 of a Total of 1200 Messages from Section 1 [CONFIG]\n"}});
  // A section without a configured level has no limit of its own, so the 1000 from the command
  // line applies alone.
  out.push_back({"configured 0 and -P1000",
                 numbered(1200),
                 {},
                 {"-P1000"},
                 "",
                 range(201, 1200),
                 1200,
                 {"Repacking Section 1: Purge Level = 1000\n",
                  "Purging 200 of a Total of 1200 Messages from Section 1 [COMMANDLINE]\n"}});
  out.push_back({"configured 1000 and no -P",
                 numbered(1200),
                 {{1, 1000}},
                 {"-D"},
                 "",
                 range(201, 1200),
                 1200,
                 {"Purging 200 of a Total of 1200 Messages from Section 1 [CONFIG]\n"}});
  // Each -P is announced as it is read, but only the last one takes effect; a level of 10 would
  // have kept just 1191 to 1200.
  out.push_back({"a repeated -P replaces the earlier count",
                 numbered(1200),
                 {},
                 {"-P10", "-D", "-P1000"},
                 "",
                 range(201, 1200),
                 1200,
                 {"KQREPACK: Purge invoked: 10 Cutoff level is 10\n",
                  "KQREPACK: Purge invoked: 1000 Cutoff level is 1000\n",
                  "Repacking Section 1: Purge Level = 1000\n"}});
  // Flagged 2 and 4 go along with deleted 3 and no question is asked. The 2 messages left are
  // under level 4, so nothing is purged.
  out.push_back({"automatic mode removes flagged messages", flaggedFive(), {{1, 4}}, {"-A"}, "",
                 {1, 5}, 5, {"Repacking Section 1: Purge Level = 4\n"}, {"Purging"}});
  out.push_back({"deleted-only mode keeps flagged messages", flaggedFive(), {{1, 4}}, {"-d"}, "",
                 {1, 2, 4, 5}, 5, {}, {"flagged for deletion", "Purging"}});
  out.push_back({"no mode given is deleted-only", flaggedFive(), {{1, 4}}, {"-P4"}, "",
                 {1, 2, 4, 5}, 5, {}, {"flagged for deletion"}});
  out.push_back({"interactive: Y removes, N keeps", flaggedFive(), {{1, 4}}, {"-I"}, "yn",
                 {1, 4, 5}, 5,
                 {"Message 2 in section 1 is flagged for deletion.\n",
                  "Message 4 in section 1 is flagged for deletion.\n",
                  "Delete this Message (Y/N)? Y\n", "Delete this Message (Y/N)? N\n"},
                 {}, 2});
  // X and ? each cost a bell and a new prompt, then n keeps message 2 and Y removes 4. The message
  // text is not shown again with a new prompt, so the questions counted are 2 and not 4.
  out.push_back({"interactive: other keys ring the bell and ask again", flaggedFive(), {{1, 4}},
                 {"-i"}, "x?nY", {1, 2, 5}, 5,
                 {"Delete this Message (Y/N)? X\n\a\n\nDelete this Message (Y/N)? ?\n\a\n\n"
                  "Delete this Message (Y/N)? N\n"},
                 {}, 2});
  out.push_back({"interactive: end of input keeps this and every later flagged message",
                 flaggedFive(), {{1, 4}}, {"-I"}, "", {1, 2, 4, 5}, 5,
                 {"Message 2 in section 1 is flagged for deletion.\n"},
                 {"Message 4 in section 1"}, 1});
  {
    auto m = numbered(6);
    m[4].flagged = true;  // 5
    // The copy asks about message 5 and keeps it, leaving 6 against a level of 3. The purge drops
    // 1 to 3 and copies 4 to 6, meeting 5 a second time, so two answers are needed.
    out.push_back({"interactive: a flagged message kept is asked about again by the purge", m,
                   {}, {"-I", "-P3"}, "nn", {4, 5, 6}, 6,
                   {"Purging 3 of a Total of 6 Messages from Section 1 [COMMANDLINE]\n"}, {}, 2});
  }
  {
    auto m = numbered(6);
    m[4].deleted = m[5].deleted = true;
    // The highest number falls from 6 to 4 because it is taken from the last message kept, not
    // from the old header.
    out.push_back({"last messages deleted: highest is the last kept", m, {{1, 5}}, {"-D"}, "",
                   {1, 2, 3, 4}, 4, {"Repacking Section 1: Purge Level = 5\n"}, {"Purging"}});
  }
  {
    auto m = numbered(4);
    m[3].body.clear();
    m[1].deleted = true;
    // An empty body makes the file end right after a header, which must still count as a whole
    // message.
    out.push_back({"a kept message with an empty body at the end", m, {{1, 3}}, {"-D"}, "",
                   {1, 3, 4}, 4, {}, {"Purging"}});
  }
  {
    auto m = numbered(3);
    // 45,000 fits the 16-bit length field only as an unsigned number; read as signed it would be
    // -20,536. The scenario after this one skips such a body instead of copying it.
    m[1].body = pattern(45000, 1);
    m[0].deleted = true;
    out.push_back({"a kept 45,000-byte body", m, {{1, 2}}, {"-D"}, "", {2, 3}, 3, {}});
  }
  {
    auto m = numbered(3);
    m[1].body = pattern(45000, 2);
    m[1].deleted = true;
    out.push_back({"a dropped 45,000-byte body", m, {{1, 2}}, {"-D"}, "", {1, 3}, 3, {}});
  }
  return out;
}

// Adds nothing to the board; it only gives the scenario table a suite name of its own.
class Scenarios : public Board {};

TEST_F(Scenarios, SectionKeepsTheRightMessages) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    t.console.out.clear();
    t.console.errors.clear();
    // The fixture lives through all scenarios, so a count left from an earlier one would break the
    // check of reads at the end of input below.
    t.console.readsAfterEnd = 0;
    t.console.type(s.keys);
    configure(s.levels);
    putSection(1, sectionBytes(s.messages));

    ASSERT_EQ(repack(s.options), 0) << t.console.out;

    Walked w = walk(section(1));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.numbers(), s.kept);
    EXPECT_EQ(w.highest, s.highest);
    // The count in the header has to match the messages really kept, not the count that the input
    // carried.
    EXPECT_EQ(w.count, static_cast<int32_t>(s.kept.size()));
    for (const Msg& got : w.messages) {
      // Numbers survive a repack unchanged, so message n is still found at index n - 1 of the
      // input.
      const Msg& in = s.messages[static_cast<std::size_t>(got.number - 1)];
      ASSERT_EQ(got.body, in.body) << "message " << got.number;
      EXPECT_EQ(got.subject, in.subject);
      EXPECT_EQ(got.entry, in.entry);
      // Answering N keeps the message but does not clear its flag.
      EXPECT_EQ(got.flagged, in.flagged);
      EXPECT_EQ(got.boardField, in.boardField);
    }
    for (const std::string& text : s.printed) EXPECT_THAT(t.console.out, HasSubstr(text));
    for (const std::string& text : s.notPrinted) EXPECT_THAT(t.console.out, Not(HasSubstr(text)));
    EXPECT_EQ(occurrences(t.console.out, "is flagged for deletion."), s.questions);
    EXPECT_FALSE(t.dir.exists(file(1, true))) << "temporary file left behind";
    // Exactly one line on stderr when input ended at a question, else none.
    bool ended = s.options[0] == "-I" && s.keys.empty();
    EXPECT_EQ(t.console.errors.size(), ended ? 1u : 0u);
    // One read meets the end of input; later flagged messages ask nothing.
    EXPECT_EQ(t.console.readsAfterEnd, ended ? 1 : 0);
  }
}

TEST_F(Board, ExactScreenOfARepackAndPurge) {
  putSection(1, sectionBytes(numbered(3)));
  ASSERT_EQ(repack({"-D", "-P2"}), 0);
  // Compares the whole screen, so one extra or missing character fails. The carriage returns let
  // each counter overwrite the one before. The second row of counters starts at 2 because the
  // purge counts only the messages it copies, while the copy before it counts all three.
  EXPECT_EQ(t.console.out,
            "<CLS>KQREPACK:  KQ-BBS Message File Repacking Utility\n"
            "Version Number: 3.BA\n"
            "Version Date:   6 May, 1990\n"
            "KQREPACK: Purge invoked: 2 Cutoff level is 2\n"
            "Repacking Section 1: Purge Level = 2\n"
            "Processing Message 1\rProcessing Message 2\rProcessing Message 3\r\n"
            "Purging 1 of a Total of 3 Messages from Section 1 [COMMANDLINE]\n"
            "Processing Message 2\rProcessing Message 3\r\n"
            "\n");
  EXPECT_EQ(walk(section(1)).numbers(), (std::vector<int32_t>{2, 3}));
}

TEST_F(Board, ExactScreensOfDroppedAndStoppedMessages) {
  struct Case {
    std::string name;
    std::string bytes;
    std::map<int, int> levels;
    std::vector<std::string> options;
    std::string screen;  // after the banner
    std::vector<int32_t> kept;
    int code;
  };
  auto tooNew = numbered(4);
  tooNew[1].entry = entryText(kNow - kHour);
  auto aboveHighest = numbered(5);
  aboveHighest.erase(aboveHighest.begin() + 2, aboveHighest.begin() + 4);  // 1, 2, 5
  // With 2 deleted, the last message kept is 1, and that is the number the alert must name, not
  // the 4 from the header or the 2 that was read last.
  aboveHighest[1].deleted = true;
  // In the first case message 5 is above the highest number 4, so the copy stops without showing
  // it on the counter, and the run ends with the exit code for bytes kept aside. In the second,
  // three messages are to go but message 2 is too new, so only 1 is dropped. That text has no line
  // end, so the next counter follows it directly.
  const Case cases[] = {
      {"a deleted message is counted on screen, the alerts close the pass",
       sectionBytes(aboveHighest, 4, 3),
       {{1, 2}},
       {"-D"},
       "Repacking Section 1: Purge Level = 2\n"
       "Processing Message 1\rProcessing Message 2\r"
       "\aError encountered in file format\n"
       "\aMessages Newer than 1 have been discarded!\n"
       "\n"
       "\n",
       {1},
       kKeptAsideExit},
      {"the purge stops at a message entered an hour ago",
       sectionBytes(tooNew),
       {},
       {"-D", "-P1"},
       "KQREPACK: Purge invoked: 1 Cutoff level is 1\n"
       "Repacking Section 1: Purge Level = 1\n"
       "Processing Message 1\rProcessing Message 2\rProcessing Message 3\rProcessing Message 4\r\n"
       "Purging 3 of a Total of 4 Messages from Section 1 [COMMANDLINE]\n"
       "Messages Found Too New to Purge - Continuing With Partial Purge."
       "Processing Message 2\rProcessing Message 3\rProcessing Message 4\r\n"
       "\n",
       {2, 3, 4},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.console.out.clear();
    configure(c.levels);
    putSection(1, c.bytes);
    std::remove((t.dir / "MSGS/SEC01.D00").c_str());
    ASSERT_EQ(repack(c.options), c.code);
    EXPECT_EQ(t.console.out,
              "<CLS>KQREPACK:  KQ-BBS Message File Repacking Utility\n"
              "Version Number: 3.BA\n"
              "Version Date:   6 May, 1990\n" +
                  c.screen);
    EXPECT_EQ(walk(section(1)).numbers(), c.kept);
  }
}

TEST_F(Board, PurgeLevelAndItsLabel) {
  // Eight old messages; the smaller limit wins, and the label names the
  // section's own level whenever the level in use is that one.
  struct Case {
    int configured;
    std::string purge;  // "" for none
    int level;
    std::string label;
  };
  // Covers a tie, each limit being the smaller one, and each limit missing. The tie at 5 is
  // labelled CONFIG. A configured 9 is more than the 8 messages, yet the section is still purged
  // to 5.
  const Case cases[] = {
      {5, "-P5", 5, "CONFIG"},      {6, "-P5", 5, "COMMANDLINE"}, {4, "-P5", 4, "CONFIG"},
      {0, "-P5", 5, "COMMANDLINE"}, {5, "", 5, "CONFIG"},         {9, "-P5", 5, "COMMANDLINE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + " " + c.purge);
    t.console.out.clear();
    configure({{1, c.configured}});
    putSection(1, sectionBytes(numbered(8)));
    std::vector<std::string> options{"-D"};
    if (!c.purge.empty()) options.push_back(c.purge);
    ASSERT_EQ(repack(options), 0);
    EXPECT_THAT(t.console.out,
                HasSubstr("Repacking Section 1: Purge Level = " + std::to_string(c.level) + "\n"));
    EXPECT_THAT(t.console.out, HasSubstr("Purging " + std::to_string(8 - c.level) +
                                         " of a Total of 8 Messages from Section 1 [" + c.label +
                                         "]\n"));
    // The newest messages stay: level 5 of 8 purges 3 and keeps 4 to 8, which starts at 9 - 5.
    EXPECT_EQ(walk(section(1)).numbers(), range(9 - c.level, 8));
  }
}

TEST_F(Board, AnExtendedKeyIsNoAnswer) {
  // An arrow or function key arrives as 0 and a scan code; the scan code is
  // not a typed letter, so 0x79 (Alt-2, a 'y') deletes nothing and 0x4E
  // (an 'N') keeps nothing: each rings the bell once and asks again.
  struct Case {
    int scan;
    char answer;
    std::vector<int32_t> kept;
  };
  // The typed answer is the opposite of what the scan code would mean as a letter. Were 0x79 taken
  // for y, message 2 would be gone in the first case; were 0x4E taken for N, it would still be
  // there in the second.
  for (Case c : {Case{0x79, 'n', {1, 2, 3}}, Case{0x4E, 'y', {1, 3}}}) {
    SCOPED_TRACE(c.scan);
    t.console.out.clear();
    auto m = numbered(3);
    m[1].flagged = true;
    // A header counting five: worked on, but no purge after the copy.
    putSection(1, sectionBytes(m, 3, 5));
    // Level 4 lies between the 5 in the header and the 3 messages really present. The header count
    // decides whether to work on the section, the messages copied decide whether to purge, so the
    // question comes up in one pass only.
    configure({{1, 4}});
    t.console.typeKey(key::kExtended);
    t.console.typeKey(c.scan);
    t.console.type(std::string(1, c.answer));
    ASSERT_EQ(repack({"-I"}), 0);
    EXPECT_EQ(occurrences(t.console.out, "Delete this Message (Y/N)? "), 2u);
    EXPECT_EQ(occurrences(t.console.out, "\a"), 1u);
    EXPECT_THAT(t.console.out,
                HasSubstr(std::string("Delete this Message (Y/N)? ") +
                          static_cast<char>(std::toupper(c.answer)) + "\n"));
    EXPECT_EQ(walk(section(1)).numbers(), c.kept);
  }
}

TEST_F(Board, SectionsWithinTheirLimitsAreLeftAlone) {
  // Only -D and no configured levels: deleted and flagged messages stay
  // where no section is over its limit.
  auto m = numbered(20);
  m[3].deleted = true;
  m[5].flagged = true;
  std::map<int, std::string> files{{1, sectionBytes(m)}, {2, sectionBytes(numbered(3))},
                                   {40, sectionBytes(numbered(7))}, {79, std::string()}};
  // The empty file for section 79 belongs to the same rule: it exists, so it gets its line on the
  // screen, and it must stay at zero bytes.
  for (auto& [n, bytes] : files) putSection(n, bytes);
  // Section 40 has no level line; line 486 between the two blocks is not one.
  configure({}, {{486, "2"}});

  ASSERT_EQ(repack({"-D"}), 0);
  for (auto& [n, bytes] : files) {
    EXPECT_EQ(section(n), bytes) << "section " << n;
    char line[96];
    std::snprintf(line, sizeof line,
                  "No Changes to Section %02d or Section not in Use - Section Not Processed\n", n);
    EXPECT_THAT(t.console.out, HasSubstr(line));
  }
  // One line for each of the 4 files and no more, so the section numbers without a file print
  // nothing.
  EXPECT_EQ(occurrences(t.console.out, "No Changes to Section"), files.size());
  EXPECT_THAT(t.console.out, Not(HasSubstr("Repacking Section")));
}

TEST_F(Board, WorkTestComparesTheCountWithBothLimits) {
  struct Case {
    int configured;
    std::string purge;  // "" for none
    int messages;
    bool worked;
  };
  // A section is worked on when its count is strictly above either limit: 10 against 10 is left
  // alone, 11 against 10 is not. With 50 and -P10, 11 messages are enough although they are far
  // below 50. With neither limit set, even 500 messages stay.
  const Case cases[] = {
      {0, "-P10", 10, false}, {0, "-P10", 11, true},   {10, "", 10, false},
      {10, "", 11, true},     {50, "-P10", 11, true},  {5, "-P50", 6, true},
      {50, "-P10", 10, false}, {0, "", 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + " " + c.purge + " " + std::to_string(c.messages));
    t.console.out.clear();
    configure({{1, c.configured}});
    putSection(1, sectionBytes(numbered(c.messages)));
    std::vector<std::string> options{"-D"};
    if (!c.purge.empty()) options.push_back(c.purge);
    ASSERT_EQ(repack(options), 0);
    EXPECT_EQ(printed("Repacking Section 1:"), c.worked);
    EXPECT_EQ(printed("No Changes to Section 01"), !c.worked);
  }
}

TEST_F(Board, HighSectionsUseTheirOwnLevelLines) {
  // Section 41's level is line 897 and section 80's line 936.
  configure({{41, 2}, {80, 3}});
  putSection(41, sectionBytes(numbered(5)));
  putSection(80, sectionBytes(numbered(5)));
  ASSERT_EQ(repack({"-D"}), 0);
  EXPECT_EQ(walk(section(41)).numbers(), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(walk(section(80)).numbers(), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_THAT(t.console.out, HasSubstr("Purging 3 of a Total of 5 Messages from Section 41 [CONFIG]\n"));
}

TEST_F(Board, QuestionShowsTheMessage) {
  auto m = numbered(3);
  m[1].flagged = true;
  // An empty recipient is shown as ALL.
  m[1].to = "";
  // Escape followed by [2J clears a terminal, so printed raw it would wipe the question. The
  // control character has to come out as a dot, in the subject as well as in the body.
  m[1].subject = "Old \x1b[2Jnews";
  // A recipient reference other than 0 together with received 0 is what brings up the sentence
  // that the message has not been received.
  m[1].recipientRef = 7;
  m[1].received = 0;
  std::string body;
  for (int i = 0; i < 30; ++i) body += "Line " + std::to_string(i) + "\r";  // > 240 bytes
  body[2] = '\x1b';
  m[1].body = body;
  putSection(1, sectionBytes(m));
  // Deleting message 2 leaves 2 messages at level 2, so there is no purge and one typed key is
  // enough.
  configure({{1, 2}});
  t.console.type("y");
  ASSERT_EQ(repack({"-I"}), 0);

  std::string preview;
  // Builds the expected text from the stored body: a lone carriage return becomes carriage return
  // and line feed, and escape becomes a dot.
  for (char c : body.substr(0, 240)) preview += c == '\r' ? std::string("\r\n") : std::string(1, c == '\x1b' ? '.' : c);
  EXPECT_THAT(t.console.out,
              HasSubstr("<CLS>\nMessage 2 in section 1 is flagged for deletion.\n"
                        "Sender: Sysop  To: ALL\nSubject: Old .[2Jnews\n"
                        "Message has not been received. Message Body starts:\n\n" +
                        preview + "\n\nDelete this Message (Y/N)? Y\n"));
  EXPECT_EQ(walk(section(1)).numbers(), (std::vector<int32_t>{1, 3}));
}

TEST_F(Board, QuestionOnAReceivedOrUnaddressedMessageSaysNothingOfReceipt) {
  struct Case {
    uint16_t ref;
    uint8_t received;
  };
  // Reference 0 means nobody is addressed, so received 0 says nothing; reference 7 with received 1
  // has been read. Both must leave out the sentence about receipt, so the subject line is followed
  // directly by the body heading.
  for (Case c : {Case{0, 0}, Case{7, 1}}) {
    t.console.out.clear();
    auto m = numbered(2);
    m[0].flagged = true;
    m[0].recipientRef = c.ref;
    m[0].received = c.received;
    m[0].body = "Hi";
    putSection(1, sectionBytes(m));
    configure({{1, 1}});
    t.console.type("n");
    ASSERT_EQ(repack({"-I"}), 0);
    EXPECT_THAT(t.console.out, HasSubstr("Subject: M1\nMessage Body starts:\n\nHi\n\nDelete"));
  }
}

// Bad section files: nothing crashes, nothing is read past the end, and only
// whole messages are kept.
struct BadCase {
  std::string name;
  std::string bytes;
  int level;
  std::vector<int32_t> kept;  // nullopt-like: empty with unchanged = true
  bool unchanged;
  bool alert;
  std::string newerThan;
  bool note;  // a line on stderr
  std::size_t leftOut = 0;  // bytes at the end the copy stops before, kept in a side file
};

// Stores the value low byte first, as the section file does. The string is taken by value, so one
// intact section can serve many cases.
std::string patched16(std::string s, std::size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
  return s;
}

std::vector<BadCase> badCases() {
  std::vector<BadCase> out;
  std::string four = sectionBytes(numbered(4));
  std::size_t fourth = sectionBytes(numbered(3)).size();  // offset of message 4
  // Cutting 5 bytes leaves message 4 with a whole header but a body shorter than its length says.
  const std::size_t cut = four.size() - 5;
  out.push_back({"last message cut short", four.substr(0, cut), 3, {1, 2, 3}, false,
                 false, "", true, cut - fourth});
  // Only the stored length is wrong here, but a body of 60,000 bytes would run past the end of the
  // file, so message 4 is refused like one cut short.
  out.push_back({"body length past the end", patched16(four, fourth + 212, 60000), 3, {1, 2, 3},
                 false, false, "", true, four.size() - fourth});
  // The header claims 4 messages, but of the fourth only 100 of its 256 header bytes are there,
  // and exactly these 100 go aside.
  out.push_back({"last header cut short",
                 sectionBytes(numbered(3), 4, 4) + messageBytes(numbered(4)[3], 0).substr(0, 100),
                 3, {1, 2, 3}, false, false, "", true, 100});
  {
    auto m = numbered(6);
    m.erase(m.begin() + 2, m.begin() + 4);  // 1, 2, 5, 6
    const std::string bytes = sectionBytes(m, 4, 4);
    // Message 5 is above the highest number 4, so the copy stops there. The bytes left out are
    // those of 5 and 6 together, everything behind the first two messages.
    out.push_back({"numbers above the highest", bytes, 3, {1, 2}, false, true,
                   "Messages Newer than 2 have been discarded!\n", true,
                   bytes.size() - sectionBytes(numbered(2)).size()});
  }
  // Message 1 is already above 0, so nothing is kept and all but the 8-byte header goes aside.
  out.push_back({"highest number 0 with messages", sectionBytes(numbered(3), 0, 3), 2, {}, false,
                 true, "Messages Newer than 0 have been discarded!\n", true,
                 sectionBytes(numbered(3)).size() - 8});
  // The 9 in the header beats level 5, so the section is worked on. Only 3 messages are found,
  // which is under the level, and since no bytes are left over there is no side file and no note.
  out.push_back({"count larger than the messages", sectionBytes(numbered(3), 3, 9), 5, {1, 2, 3},
                 false, false, "", false});
  // Reaching the message numbered highest ends the copy without an alert. The 3 messages kept are
  // still over level 2, so the purge drops 1 as well.
  out.push_back({"bytes after the highest message", sectionBytes(numbered(3)) + std::string(20, 'x'),
                 2, {2, 3}, false, false, "", true, 20});
  {
    // A stray whole message after the one numbered highest is left out.
    std::string bytes = sectionBytes(numbered(3), 3, 4);
    const std::size_t stray = bytes.size();
    // The stray message is well formed, with a next offset that points right behind it, so only
    // its place after the highest number keeps it out.
    bytes += messageBytes(numbered(2)[1], static_cast<int32_t>(bytes.size() + 256 +
                                                               numbered(2)[1].body.size()));
    out.push_back({"a message after the highest", bytes, 2, {2, 3}, false, false, "", true,
                   bytes.size() - stray});
  }
  // The length is given because the literal contains zero bytes, at the first of which a plain
  // conversion would stop. Five bytes hold the highest number but not the whole count.
  out.push_back({"header shorter than 8 bytes", std::string("\x05\x00\x00\x00\x05", 5), 1, {},
                 true, false, "", false});
  out.push_back({"zero bytes", std::string(), 1, {}, true, false, "", false});
  return out;
}

TEST_F(Board, BadSectionsKeepOnlyWholeMessages) {
  for (const BadCase& c : badCases()) {
    SCOPED_TRACE(c.name);
    t.console.out.clear();
    t.console.errors.clear();
    configure({{1, c.level}});
    putSection(1, c.bytes);
    // A side file from the case before would fail the check that none exists for a section with
    // nothing left out.
    std::remove((t.dir / "MSGS/SEC01.D00").c_str());
    // Nothing the copy stops before is lost: it is in a side file, and the
    // run says so and ends with its own exit code.
    ASSERT_EQ(repack({"-D"}), c.leftOut ? kKeptAsideExit : 0);
    if (c.leftOut) {
      ASSERT_TRUE(t.dir.exists("MSGS/SEC01.D00"));
      // The copy stops once and does not start again, so what goes aside is one unbroken tail of
      // the input.
      EXPECT_EQ(t.dir.read("MSGS/SEC01.D00"), c.bytes.substr(c.bytes.size() - c.leftOut));
      // One line has to hold both the byte count and the name of the side file; the two spread
      // over different lines would not do.
      bool named = false;
      for (const std::string& e : t.console.errors)
        named = named || (e.find("the " + std::to_string(c.leftOut) + " bytes from offset") !=
                              std::string::npos &&
                          e.find("SEC01.D00") != std::string::npos);
      EXPECT_TRUE(named) << ::testing::PrintToString(t.console.errors);
    } else {
      EXPECT_FALSE(t.dir.exists("MSGS/SEC01.D00"));
    }
    if (c.unchanged) {
      EXPECT_EQ(section(1), c.bytes);
      EXPECT_TRUE(printed("No Changes to Section 01"));
      // The checks below need a rewritten section, and an input under 8 bytes has no full header
      // to walk.
      continue;
    }
    Walked w = walk(section(1));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.numbers(), c.kept);
    // With nothing kept, the highest number becomes 0.
    EXPECT_EQ(w.highest, c.kept.empty() ? 0 : c.kept.back());
    EXPECT_EQ(printed("\aError encountered in file format\n"), c.alert);
    if (c.alert) {
      EXPECT_THAT(t.console.out, HasSubstr("\a" + c.newerThan));
    }
    EXPECT_EQ(!t.console.errors.empty(), c.note) << ::testing::PrintToString(t.console.errors);
  }
}

// One damaged field in a section of 20: what the copy keeps is as it always
// was, and every byte it stops before is kept in a side file, with a line
// on stderr and the exit code that says so.
TEST_F(Board, DamageNeverLosesTheMessagesAfterIt) {
  const std::string intact = sectionBytes(numbered(20));
  auto offsetOf = [](int k) { return sectionBytes(numbered(k - 1)).size(); };  // message k's header
  const std::size_t eleventh = offsetOf(11);
  // The first two cases show that the copy goes by the body length even though the next offset is
  // right. A length of 65,535 runs past the end, so 11 is refused. A length of 3 keeps 11 with 3
  // bytes of body, and the copy then stops at what follows, in the middle of the old body. For
  // highest -5 the two halves 0xFFFB and 0xFFFF form the 32-bit number.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int32_t> kept;
    std::size_t stop;  // where the copy stops; all from there on goes aside
  } cases[] = {
      {"body length 65,535, next offset right", patched16(intact, eleventh + 212, 65535),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, eleventh},
      {"body length 3, next offset right", patched16(intact, eleventh + 212, 3),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, eleventh + 256 + 3},
      {"a number above the highest",
       patched16(intact, eleventh, 21), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, eleventh},
      {"highest 0", patched16(intact, 0, 0), {}, 8},
      {"highest -5", patched16(patched16(intact, 0, 0xFFFB), 2, 0xFFFF), {}, 8},
      {"highest 3", patched16(intact, 0, 3), {1, 2, 3}, offsetOf(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.console.errors.clear();
    // Level 19 is just under the count of 20, so the section is worked on, while the 11 messages
    // kept at most leave nothing to purge.
    configure({{1, 19}});
    putSection(1, c.bytes);
    std::remove((t.dir / "MSGS/SEC01.D00").c_str());
    EXPECT_EQ(repack({"-D"}), kKeptAsideExit);
    Walked w = walk(section(1));
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.numbers(), c.kept);
    ASSERT_TRUE(t.dir.exists("MSGS/SEC01.D00"));
    // Compared as a plain truth value, so that a failure prints the short text and not two long
    // binary strings.
    EXPECT_TRUE(t.dir.read("MSGS/SEC01.D00") == c.bytes.substr(c.stop))
        << "the side file is not the rest of the section";
    bool named = false;
    const std::string size = std::to_string(c.bytes.size() - c.stop) + " bytes";
    for (const std::string& e : t.console.errors)
      named = named || (e.find("SEC01.D00") != std::string::npos && e.find(size) != std::string::npos);
    EXPECT_TRUE(named) << ::testing::PrintToString(t.console.errors);
  }
}

// A read the host fails is no end of the section: the run ends with its
// reason and the section is left as it was.
TEST_F(Board, AReadErrorLeavesTheSectionAsItWas) {
  const std::string bytes = sectionBytes(numbered(20));
  // Offsets 0 and 4 are the two numbers in the section header, 8 + 256 * 5 = 1288 lies among the
  // messages, and the last one is 10 bytes before the end, when nearly everything has been copied.
  for (int64_t bad : {int64_t{0}, int64_t{4}, int64_t{8 + 256 * 5}, static_cast<int64_t>(bytes.size()) - 10}) {
    SCOPED_TRACE(bad);
    t.console.errors.clear();
    configure({{1, 5}});
    putSection(1, bytes);
    // The failing file system wraps the real one on the same directory, so putSection and the
    // checks afterwards still reach the disk without faults.
    kq::testing::FaultInjectionFileSystem fs(t.host().fs, t.dir.path());
    fs.failReads("SEC01", bad);
    Host h = t.hostWith(fs);
    std::vector<std::string> args{"kqrepack", "C:\\KQ-BBS.CFG", "-D"};
    // Exit code 1 sets a failed read apart from a damaged section, which ends with the code for
    // bytes kept aside.
    EXPECT_EQ(kq::testing::runProgram(kq::repack::run, h, args), 1);
    EXPECT_TRUE(section(1) == bytes) << "the section changed";
    // The unfinished copy must be gone too, not just the section untouched.
    EXPECT_FALSE(t.dir.exists("MSGS/SEC01.TMP"));
    ASSERT_FALSE(t.console.errors.empty());
    EXPECT_THAT(t.console.errors.back(), HasSubstr("Input/output error"));
  }
}

TEST_F(Board, MissingSectionsArePassedOverSilently) {
  putSection(3, sectionBytes(numbered(4)));
  configure({{3, 2}});
  ASSERT_EQ(repack({"-D"}), 0);
  EXPECT_THAT(t.console.out, Not(HasSubstr("Section 01")));
  EXPECT_THAT(t.console.out, Not(HasSubstr("Section 02")));
  EXPECT_THAT(t.console.out, HasSubstr("Repacking Section 3: Purge Level = 2\n"));
  EXPECT_TRUE(t.console.errors.empty());
  // Looking for a section must not create it.
  EXPECT_FALSE(t.dir.exists(file(1)));
}

TEST_F(Board, MessagesStoredAfterARepackGetTheNumberAfterTheLastKept) {
  auto m = numbered(6);
  m[5].deleted = true;
  putSection(1, sectionBytes(m));
  configure({{1, 5}});
  ASSERT_EQ(repack({"-D"}), 0);
  std::string s = section(1);
  // The highest number is the first field and the count the second. Both fall from 6 to 5, so the
  // number 6 of the deleted message is free for the next one stored.
  EXPECT_EQ(get32(s, 0), 5u);
  EXPECT_EQ(get32(s, 4), 5u);
}

}  // namespace
}  // namespace kq::repack::testing
