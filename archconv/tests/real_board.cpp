/*
 * Runs the converter as a separate process over a scratch directory and reads back what it leaves
 * there. The constructor lays out the directories, start launches the program with its output sent
 * to two files, wait yields its status, and output pairs that status with the files' text, so it
 * belongs after wait. For checking results, leaves unpacks an archive, and any archives within it,
 * into one flat map.
 */
#include "archconv/tests/real_board.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/testing/processes.h"

namespace kq::archconv::testing {

const char* const kToZip =
    "C:\\BBS\\\r\n"
    "ZIP\r\n"
    "KQMKZIP\r\n"
    "-9\r\n"
    "KQZIPCMT\r\n"
    "-Z\r\n"
    "C:\\BBS\\COMMENT.TXT\r\n"
    "ARC\r\nKQEXARC\r\n\r\n"
    "LZH\r\nKQEXLZH\r\n\r\n";

RealBoard::RealBoard() {
  runIn(dir.path(), "mkdir UP BBS DEFS");
  writeFile(dir / "BBS/COMMENT.TXT", "Converted on the KQ board\r\n");
}

pid_t RealBoard::start(const std::string& option) {
  // An empty COMSPEC is none: the comment program runs through /bin/sh.
  std::vector<std::string> vars{"KQ_DRIVE_C=" + dir.path(), "KQ_DEF_DIR=" + dir / "DEFS", "COMSPEC=",
                                std::string("PATH=") + KQ_WRAPPERS_DIR + ":/usr/local/bin:/usr/bin:/bin"};
  vars.insert(vars.end(), env.begin(), env.end());
  return kq::testing::startProgram(KQ_KQFILCVT, {option}, vars, dir / "out.txt", dir / "err.txt", {up(), true});
}

int RealBoard::wait(pid_t pid) { return kq::testing::waitProgram(pid); }

RealBoard::Result RealBoard::output(int status) const {
  return {status, readFile(dir / "out.txt"), readFile(dir / "err.txt")};
}

RealBoard::Result RealBoard::run(const std::string& option) { return output(wait(start(option))); }

namespace {

std::string upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF,
  // which a byte above 127 may be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extractor for an archive, by its first bytes.
const char* extractorFor(const std::string& bytes) {
  if (bytes.rfind("PK", 0) == 0) return "unzip -qq";
  if (!bytes.empty() && bytes[0] == '\x1a') return "arc x";
  // An LZH header has its method, such as "-lh5-", from offset 2. Bytes 2 to 4 are compared, so at
  // least five must be there.
  if (bytes.size() > 4 && bytes.compare(2, 3, "-lh") == 0) return "lhasa xq";
  return nullptr;
}

bool looksLikeArchive(const std::string& name) {
  const std::string u = upper(name);
  return u.size() > 4 && (u.ends_with(".ZIP") || u.ends_with(".ARC") || u.ends_with(".LZH"));
}

void collect(const std::string& archive, const std::string& prefix, std::map<std::string, std::string>& out) {
  namespace fs = std::filesystem;
  const std::string bytes = readFile(archive);
  const char* extract = extractorFor(bytes);
  Scratch dir;
  // Input comes from /dev/null, so an extractor that asks a question meets end of file instead of
  // hanging the test.
  if (extract == nullptr ||
      runIn(dir.path(), std::string(extract) + " " + shellQuote(archive) + " >/dev/null </dev/null").status != 0) {
    out[prefix + "(unreadable)"] = bytes;
    return;
  }
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = upper(fs::relative(it->path(), dir.path()).string());
    // Links must be tested first: is_regular_file follows them, so a link to a file would
    // otherwise be recorded with its target's contents.
    if (it->is_symlink()) {
      out[prefix + rel] = "(link to " + fs::read_symlink(it->path()).string() + ")";
      continue;
    }
    if (!it->is_regular_file()) continue;
    // Name and first bytes must both agree before descending. A text file named X.ZIP stays a
    // plain entry, while a damaged inner archive that still starts with "PK" gives
    // "X.ZIP/(unreadable)".
    if (looksLikeArchive(rel) && extractorFor(readFile(it->path().string())))
      collect(it->path().string(), prefix + rel + "/", out);
    else
      out[prefix + rel] = readFile(it->path().string());
  }
}

}  // namespace

std::map<std::string, std::string> leaves(const std::string& archive) {
  std::map<std::string, std::string> out;
  collect(archive, "", out);
  return out;
}

}  // namespace kq::archconv::testing
