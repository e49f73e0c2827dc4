// KQFILCVT.DEF and UPLOADS.DSC of any bytes. The definitions come out as
// the reader promises (seven header lines present and cleaned, at most 20
// formats, extensions of at most 8 characters); an upload record update
// never changes the file's length, and changes nothing but one whole
// record's name and size fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archconv/definitions.h"
#include "archconv/uploads.h"
#include "fuzz/fuzz_host.h"

namespace {

using kq::fuzz::check;

// Within its limit, upper case, and (when `whole`: not cut after cleaning)
// ending in a printable character.
bool cleaned(const std::string& s, std::size_t limit, bool whole = true) {
  if (s.size() > limit || s.find('\0') != std::string::npos) return false;
  for (char c : s)
    if (c >= 'a' && c <= 'z') return false;
  if (s.empty() || !whole) return true;
  const auto last = static_cast<unsigned char>(s.back());
  return last >= 32 && last <= 126;
}

void definitions(kq::Host& host, const uint8_t* data, size_t size) {
  kq::fuzz::writeFile("KQFILCVT.DEF", data, size);
  const kq::archconv::DefsResult r = kq::archconv::readDefinitions(host, "KQFILCVT.DEF");
  check(r.status != kq::archconv::DefsStatus::Missing, "a file that is there is read");
  if (r.status != kq::archconv::DefsStatus::Read) return;
  const kq::archconv::ConversionDefs& d = r.defs;
  for (const std::string* line : {&d.uploadPrefix, &d.recompressProgram, &d.recompressOptions,
                                  &d.commentProgram, &d.commentOptions, &d.commentText})
    check(!line->empty() && cleaned(*line, 78), "a header line is there, cleaned, within 78");
  check(!d.targetExtension.empty() && cleaned(d.targetExtension, 7), "the target extension within 7");
  check(d.formats.size() <= kq::archconv::kMaxSourceFormats, "at most 20 formats");
  for (const auto& f : d.formats)
    // The extension keeps 8 characters of its cleaned line.
    check(cleaned(f.extension, 8, false) && cleaned(f.program, 78) && cleaned(f.options, 78),
          "a format cleaned");
}

void uploads(kq::Host& host, const uint8_t* data, size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  kq::fuzz::writeFile("UPLOADS.DSC", data, size);
  // The name of the second record if there is one, else of the first.
  const std::size_t at = size >= 2 * 1195 ? 1195 : 0;
  std::string old = before.substr(at, std::min<std::size_t>(14, size - std::min(size, at)));
  old = old.substr(0, old.find('\0'));
  kq::archconv::updateUploadRecord(host, "UPLOADS.DSC", old, "NEWNAME.ZIP", 0x01020304);
  auto f = host.fs.open("UPLOADS.DSC", kq::OpenMode{});
  check(static_cast<bool>(f), "the file is still there");
  std::string after(static_cast<std::size_t>(f.file->length()), '\0');
  if (!after.empty()) f.file->read(after.data(), after.size());
  f.file->close();
  check(after.size() == before.size(), "the length stays");
  for (std::size_t i = 0; i < size; ++i) {
    if (after[i] == before[i]) continue;
    const std::size_t record = i / 1195, field = i % 1195;
    check((record + 1) * 1195 <= size, "only a whole record changes");
    check(field < 14 || (field >= 68 && field < 72), "only the name and the size change");
    check(record * 1195 == (i - field) && after.compare(record * 1195, 12, "NEWNAME.ZIP\0", 12) == 0,
          "the changed record carries the new name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kq::Host& host = kq::fuzz::host().host();
  definitions(host, data, size);
  uploads(host, data, size);
  return 0;
}
