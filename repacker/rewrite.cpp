#include "repacker/rewrite.h"

#include "common/format.h"
#include "common/section.h"
#include "platform/exit.h"

namespace kq::repack {

void fileFailure(Host& host, const std::string& what, FileError why) {
  host.console.error(format("kqrepack: %s failed (%s); the section is left as it was - Abort",
                            what.c_str(), describe(why)));
  exitProgram(1);
}

Rewrite::Rewrite(Host& host, Multitasker& mt, std::string sectionName, std::string tempName,
                 std::unique_ptr<File> section)
    : host_(host),
      mt_(mt),
      sectionName_(std::move(sectionName)),
      tempName_(std::move(tempName)),
      section_(std::move(section)) {
  // Open or create, then empty it under our lock: truncating before the
  // lock is ours could cut a copy another repacker is still writing.
  OpenResult opened = openExclusive(host_, mt_, tempName_, SectionOpen::CreateIfMissing);
  mt_.yield();
  if (opened && !opened.file->truncate(0)) opened.file.reset();
  if (!opened) {
    section_->close();
    mt_.yield();
    host_.console.print("KQREPACK: Error Opening %s", tempName_.c_str());
    exitProgram(1);
  }
  temp_ = std::move(opened.file);
}

Rewrite::~Rewrite() {
  if (committed_) return;
  if (temp_) {
    temp_->close();
    host_.fs.remove(tempName_);
  }
  if (section_) section_->close();
}

void Rewrite::commit() {
  if (!temp_->sync()) fileFailure(host_, "writing " + tempName_, temp_->error());
  mt_.yield();
  // The section stays held until the copy has its name, so a waiting
  // program gets either the old file or the finished new one.
  if (FileError e = host_.fs.replace(tempName_, sectionName_); e != FileError::None) {
    fileFailure(host_, "renaming " + tempName_ + " over " + sectionName_, e);
  }
  mt_.yield();
  committed_ = true;
  // The copy has the section's name for good only once its directory says
  // so on disk.
  if (FileError e = syncDirOf(host_.fs, sectionName_); e != FileError::None) {
    host_.console.error(format("kqrepack: syncing the directory of %s failed (%s); the repacked "
                               "section may not survive a power failure - Abort",
                               sectionName_.c_str(), describe(e)));
    exitProgram(1);
  }
  temp_->close();
  mt_.yield();
  section_->close();
  mt_.yield();
}

}  // namespace kq::repack
