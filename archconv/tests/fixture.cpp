#include "archconv/tests/fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "archconv/kqfilcvt.h"

namespace kq::archconv::testing {

// A file A.TXT holding "hi" becomes "KQFAKE\nA.TXT\n2\nhi". The contents are counted, not
// delimited, so they may hold line ends or another fake archive.
std::string fakeArchive(const Members& members) {
  std::string out = "KQFAKE\n";
  for (const auto& [name, bytes] : members) out += name + "\n" + std::to_string(bytes.size()) + "\n" + bytes;
  return out;
}

std::optional<Members> readFake(const std::string& bytes) {
  if (bytes.rfind("KQFAKE\n", 0) != 0) return std::nullopt;
  Members members;
  // Past the 7 characters of the heading. An archive with nothing after it reads as no members,
  // which is not the same as nullopt.
  std::size_t at = 7;
  while (at < bytes.size()) {
    const std::size_t nl = bytes.find('\n', at);
    // A missing first line end is passed on as npos, so the one check below covers both.
    const std::size_t nl2 = nl == std::string::npos ? nl : bytes.find('\n', nl + 1);
    if (nl2 == std::string::npos) return std::nullopt;
    const std::string name = bytes.substr(at, nl - at);
    const std::size_t size = std::stoul(bytes.substr(nl + 1, nl2 - nl - 1));
    // Contents shorter than their stated size mean a truncated archive.
    if (nl2 + 1 + size > bytes.size()) return std::nullopt;
    members[name] = bytes.substr(nl2 + 1, size);
    at = nl2 + 1 + size;
  }
  return members;
}

std::string uploadRecord(const std::string& name, uint32_t size, const std::string& uploader,
                         const std::string& description) {
  // A record is 1195 bytes, zero where nothing is written. The uploader has 54 bytes, from 14 to
  // the size at 68, and the description 1120 from 75; a longer description would lengthen the
  // record.
  std::string r(1195, '\0');
  r.replace(0, std::min<std::size_t>(name.size(), 14), name.substr(0, 14));
  r.replace(14, uploader.size(), uploader);
  // Lowest byte first: a size of 1000 is stored as E8 03 00 00.
  for (int i = 0; i < 4; ++i) r[68 + i] = static_cast<char>(size >> (8 * i));
  r.replace(72, 3, "\x01\x02\x03");
  r.replace(75, description.size(), description);
  return r;
}

// The hooks capture this, so the object must stay where it was built.
Converting::Converting() {
  t.env.set("KQ_DRIVE_C", t.dir.path());
  ::mkdir((t.dir / "UP").c_str(), 0755);
  t.dir.write("BBS/COMMENT.TXT", "Converted on the KQ board\r\n");
  t.process.onProgram = [this](std::string_view name, const CommandLine& tail) -> std::optional<int> {
    calls.push_back({std::string(name), tail.text(), relativeCwd()});
    // A preset result other than 0 replaces the fake program. An entry holding nullopt also
    // differs from 0 and is returned, which stands for a program that could not be started; a
    // preset 0 lets the fake run.
    if (auto r = results.find(std::string(name)); r != results.end() && r->second != 0) return r->second;
    if (name == "UNPACK") return unpack(tail);
    if (name == "PACK") return pack(tail);
    return std::nullopt;  // no such program
  };
  t.process.onShell = [this](const CommandLine& line) {
    const std::string text = line.text();
    const std::string program = text.substr(0, text.find(' '));
    calls.push_back({program, text, relativeCwd()});
    auto r = results.find(program);
    // Without a preset result the command succeeds and changes no file.
    return r != results.end() && r->second ? *r->second : 0;
  };
}

// ZIP is both the target and a source format, so a run also shows that the converter skips a
// format equal to its target.
std::string Converting::standardDefs() {
  return "C:\\BBS\\\r\nZIP\r\nPACK\r\n-Q\r\nKQCMT\r\n-Z\r\nC:\\BBS\\COMMENT.TXT\r\n"
         "ARC\r\nUNPACK\r\n-X\r\n"
         "LZH\r\nUNPACK\r\n-L\r\n"
         "ZIP\r\nUNPACK\r\n-Z\r\n";
}

int Converting::run(std::optional<std::string> option) {
  std::vector<std::string> args{t.dir / "bin/kqfilcvt"};
  if (option) args.push_back(*option);
  const std::string before = t.host().fs.currentDir();
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(t.host().fs.changeDir(t.dir / "UP"), FileError::None);
  const int code = kq::testing::runProgram(kq::archconv::run, t.host(), args);
  t.host().fs.changeDir(before);
  return code;
}

std::string Converting::relativeCwd() {
  std::string cwd = t.host().fs.currentDir();
  const std::string up = t.dir / "UP";
  // UP itself becomes "." and a directory below it loses the prefix and the separator; a path
  // elsewhere is returned whole.
  if (cwd.rfind(up, 0) == 0) return cwd.size() == up.size() ? "." : cwd.substr(up.size() + 1);
  return cwd;
}

// UNPACK ..\NAME: the members written into the current directory.
std::optional<int> Converting::unpack(const CommandLine& tail) {
  std::string path = tail.text();
  // The name is taken from after the last blank, so these archive names must not contain one.
  path = path.substr(path.rfind(' ') + 1);
  OpenResult in = t.host().fs.open(path, OpenMode{Access::Read});
  if (!in) return 2;
  std::string bytes;
  char buf[4096];
  for (int64_t n; (n = in.file->read(buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  std::optional<Members> members = readFake(bytes);
  if (!members) return 3;  // damaged
  for (const auto& [name, content] : *members) {
    OpenResult out = t.host().fs.open(name, OpenMode{Access::Write, Share::DenyNone, Disposition::CreateTruncate});
    if (!out || !out.file->write(content) || !out.file->close()) return 4;
  }
  // Runs once the members are written but before the converter goes on, so a test can change the
  // directory just ahead of its second look at the new name.
  if (afterUnpack) afterUnpack();
  return 0;
}

// PACK OPTIONS BASE kqfilcvt.tmp\*.*: BASE.ZIP made from the pattern's files.
std::optional<int> Converting::pack(const CommandLine& tail) {
  if (beforePack) beforePack();
  // Success without a file: the case madeArchive has to catch.
  if (packNothing) return 0;
  std::string base;
  // The converter passes just the base name as an outside piece, so it is found here without
  // parsing the command text.
  for (const CommandLine::Piece& p : tail.pieces())
    if (p.outside) base = p.text;
  Members members;
  for (const DirEntry& e : t.host().fs.find("kqfilcvt.tmp\\*.*", attr::kHidden | attr::kSystem | attr::kReadOnly)) {
    OpenResult in = t.host().fs.open("kqfilcvt.tmp\\" + e.name, OpenMode{Access::Read});
    if (!in) return 5;
    std::string bytes;
    char buf[4096];
    for (int64_t n; (n = in.file->read(buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
    members[e.name] = bytes;
  }
  if (members.empty()) return 6;
  OpenResult out = t.host().fs.open(base + ".ZIP", OpenMode{Access::Write, Share::DenyNone, Disposition::CreateNew});
  if (!out) return 7;
  // With packEmpty the write is skipped and the new file is closed at length zero, yet 0 is
  // returned.
  if (!packEmpty && !out.file->write(fakeArchive(members))) return 8;
  return out.file->close() ? 0 : 9;
}

Members Converting::unpacked(const std::string& name) const {
  std::optional<Members> m = readFake(get(name));
  // A damaged archive fails the test here, and the caller goes on with no members.
  EXPECT_TRUE(m) << name << " is no archive";
  return m.value_or(Members{});
}

std::vector<std::string> Converting::listing() const {
  std::vector<std::string> names;
  // Read from the system, not through the converter's own search, so a leftover note or temporary
  // directory shows up too.
  DIR* d = ::opendir((t.dir / "UP").c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order, so the names are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

void Converting::setStamp(const std::string& name, DosStamp stamp) {
  ASSERT_TRUE(t.host().fs.setStamp(t.dir / ("UP/" + name), stamp));
}

DosStamp Converting::stampOf(const std::string& name) {
  auto info = t.host().fs.stat(t.dir / ("UP/" + name));
  EXPECT_TRUE(info) << name;
  return info ? info->stamp : DosStamp{};
}

std::vector<std::string> Converting::programs() const {
  std::vector<std::string> names;
  // For example "UNPACK in kqfilcvt.tmp" and then "PACK in .", since the converter leaves the
  // temporary directory before it packs.
  for (const Call& c : calls) names.push_back(c.program + " in " + c.dir);
  return names;
}

std::vector<std::string> Converting::diagnostics() const {
  std::vector<std::string> lines;
  for (const std::string& line : t.console.errors)
    if (line.find("definitions read from") == std::string::npos) lines.push_back(line);
  return lines;
}

}  // namespace kq::archconv::testing
