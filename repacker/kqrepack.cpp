#include "repacker/kqrepack.h"

#include <optional>

#include "common/config.h"
#include "common/format.h"
#include "common/multitasker.h"
#include "common/section.h"
#include "repacker/configuration.h"
#include "repacker/copy_pass.h"
#include "repacker/entry_time.h"
#include "repacker/options.h"
#include "repacker/purge.h"
#include "repacker/question.h"
#include "repacker/rewrite.h"
#include "repacker/toss_guard.h"

namespace kq::repack {
namespace {

// A section is over its limit when the purge count or its configured level
// is below the number of messages it holds.
bool overLimit(int32_t purgeCount, int32_t configured, int32_t messages) {
  return (purgeCount != 0 && messages > purgeCount) || (configured != 0 && configured < messages);
}

// The purge count, unless the section's own level is smaller or no count
// was given.
PurgeLevel effectiveLevel(int32_t purgeCount, int32_t configured) {
  if (configured != 0 && (purgeCount == 0 || configured < purgeCount)) return {configured, true};
  return {purgeCount, purgeCount == configured};
}

struct Run {
  Host& host;
  Multitasker& mt;
  const RepackConfig& config;
  const Options& options;
  FlaggedQuestion& question;
  std::vector<char>& body;
  int64_t cutoff;
  Rewrites rewrites;
};

struct HeldSection {
  std::unique_ptr<File> file;
  SectionHeader header;
};

// The section file, held, when it needs work and no toss is at it (a toss
// at work is waited for); nullopt when it is passed over.
std::optional<HeldSection> sectionToWorkOn(Run& run, int n, const std::string& name) {
  for (;;) {
    OpenResult opened = openExclusive(run.host, run.mt, name, SectionOpen::Existing);
    run.mt.yield();
    if (!opened) {
      if (opened.error != FileError::NotFound) {
        run.host.console.error(format("kqrepack: %s cannot be opened (%s); section %d passed over",
                                      name.c_str(), describe(opened.error), n));
      }
      return std::nullopt;
    }
    const std::optional<SectionHeader> read = readSectionHeader(*opened.file);
    run.mt.yield();
    if (!read) fileFailure(run.host, "reading " + name, opened.file->error());
    if (!overLimit(run.options.purgeCount, run.config.level(n), read->count)) {
      run.host.console.print(
          "No Changes to Section %02d or Section not in Use - Section Not Processed\n", n);
      opened.file->close();
      run.mt.yield();
      return std::nullopt;
    }
    // Held now, so no toss can begin on it; one that appended to it before
    // must be done first.
    const TossCheck toss = tossAt(run.host, run.config.sectionPrefix, name);
    if (toss.state == TossState::None) return HeldSection{std::move(opened.file), *read};
    opened.file->close();
    run.mt.yield();
    if (toss.state == TossState::Interrupted) {
      reportInterruptedToss(run.host, name, toss.journal);
      return std::nullopt;
    }
    waitForToss(run.host, run.mt, toss.journal);
  }
}

// The copy and the purge in one: what the copy keeps is known from the
// survey, so only what the purge of the copy keeps is written, from the
// first message it keeps on. The screen shows both passes.
void rewriteOnce(Run& run, Pass& pass, Rewrite& rewrite, const SectionHeader& header,
                 PurgeLevel level, const CopySurvey& survey) {
  endSurveyedCopy(pass, rewrite.section(), rewrite.sectionName(), survey);
  int64_t from = kFirstMessageOffset;
  const bool purge =
      overLimit(run.options.purgeCount, run.config.level(pass.section), survey.kept);
  if (purge) {
    announcePurge(pass, level, survey.kept);
    const OldestPass oldest = oldestPass(level.level, survey.kept, survey.firstTooNew);
    if (oldest.stoppedAtTooNew) run.host.console.write(kTooNewToPurge);
    from = survey.keptAt(oldest.passedOver);
  }
  writeKept(pass, rewrite.section(), rewrite.sectionName(), header.highest, from, rewrite.temp(),
            rewrite.tempName(), purge);
  rewrite.commit();
}

// The number of side files written for bytes the copy left out.
int workOnSection(Run& run, int n) {
  const std::string name = sectionFileName(run.config.sectionPrefix, n);
  std::optional<HeldSection> held = sectionToWorkOn(run, n, name);
  if (!held) return 0;
  const int32_t configured = run.config.level(n);
  const PurgeLevel level = effectiveLevel(run.options.purgeCount, configured);
  run.host.console.print("Repacking Section %d: Purge Level = %d\n", n,
                         static_cast<int>(level.level));

  Pass pass{run.host, run.mt, run.options.mode, run.question, n, run.body};
  const std::string temp = sectionFileName(run.config.sectionPrefix, n, true);
  CopyResult copied;
  {
    Rewrite rewrite(run.host, run.mt, name, temp, std::move(held->file));
    int64_t shownBefore = 0;
    if (run.rewrites == Rewrites::Once) {
      const CopySurvey survey = surveyCopy(pass, rewrite.section(), name, held->header.highest,
                                           run.cutoff, level.level);
      if (survey.settled()) {
        rewriteOnce(run, pass, rewrite, held->header, level, survey);
        return pass.keptAside;
      }
      shownBefore = survey.shownBefore;
    }
    copied = copyPass(pass, rewrite.section(), name, kFirstMessageOffset, held->header.highest,
                      rewrite.temp(), temp, shownBefore);
    rewrite.commit();
  }
  if (overLimit(run.options.purgeCount, configured, copied.written)) {
    purgeSection(pass, name, temp, level, copied.written, run.cutoff, run.config.sectionPrefix);
  }
  return pass.keptAside;
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  return run(host, args, Rewrites::Once);
}

int run(Host& host, const std::vector<std::string>& args, Rewrites rewrites) {
  const int64_t cutoff = purgeCutoff(host.clock);
  host.console.clear();
  host.console.write("KQREPACK:  KQ-BBS Message File Repacking Utility\n");
  host.console.write("Version Number: 3.BA\n");
  host.console.write("Version Date:   6 May, 1990\n");
  if (args.size() < 3) showUsage(host.console);

  const RepackConfig config = readConfiguration(host, args[1]);
  Multitasker mt(host.machine);
  if (config.multitasker) mt.detect();
  const Options options = parseOptions(host.console, args);

  FlaggedQuestion question(host.console);
  std::vector<char> body(kBodyPiece);
  Run state{host, mt, config, options, question, body, cutoff, rewrites};
  int keptAside = 0;
  for (int n = 1; n <= kSectionCount; ++n) keptAside += workOnSection(state, n);
  host.console.write("\n");
  // Damage was found and what it hid kept in side files: the run did its
  // work, but the sysop has to look.
  return keptAside > 0 ? kKeptAsideExit : 0;
}

}  // namespace kq::repack
