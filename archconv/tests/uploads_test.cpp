/*
 * Checks how a record in the upload description file is renamed and resized, comparing the
 * returned result and the whole file afterwards, so that a stray change to a neighbouring record
 * shows too. Expected files are built from the same records as the input, patched by withName and
 * withSize.
 */
#include "archconv/uploads.h"

#include <gtest/gtest.h>

#include "archconv/tests/fixture.h"
#include "platform/testing/test_host.h"

namespace kq::archconv {
namespace {

using testing::uploadRecord;

// Overwrites the start of the record without changing its length. The field must carry its own
// zero, hence the explicit lengths in the callers: std::string("GAME.ZIP\0", 9) keeps the zero
// that a plain literal would lose, and the bytes after it stay as they were.
std::string withName(std::string record, const std::string& field) {
  return record.replace(0, field.size(), field);
}
// The size is stored low byte first at offsets 68 to 71: 1234 is 0x04D2, giving D2 04 00 00.
std::string withSize(std::string record, uint32_t size) {
  for (int i = 0; i < 4; ++i) record[68 + i] = static_cast<char>(size >> (8 * i));
  return record;
}

TEST(UploadRecords, TheFirstWholeRecordOfTheNameTakesTheNewNameAndSize) {
  // Both b and b2 are named GAME.ARC, so the first case proves that the search stops at the first
  // match and leaves the second alone.
  const std::string a = uploadRecord("A.ARC", 10), b = uploadRecord("GAME.ARC", 20, "Sue", "first");
  const std::string b2 = uploadRecord("GAME.ARC", 30, "Tom", "second");
  // A name field of 14 characters without its zero is read as those 14.
  const std::string full = withName(uploadRecord("", 5), "FOURTEENCHARS.");
  struct Case {
    const char* name;
    std::string before;
    std::string oldName, newName;
    std::optional<uint64_t> size;
    UploadUpdate result;
    std::string after;
  };
  // The limits sit at one byte either way. A record cut to 1194 bytes is one short of whole.
  // GAME.ZIPPED12 has 13 characters and fills the 14-byte field with its zero, while the 14
  // characters of GAMES.ZIPPED1X leave no room for one, so the file must stay unchanged.
  const Case cases[] = {
      {"match", a + b + b2, "GAME.ARC", "GAME.ZIP", 1234, UploadUpdate::Updated,
       a + withSize(withName(b, std::string("GAME.ZIP\0", 9)), 1234) + b2},
      {"size unknown", a + b, "GAME.ARC", "GAME.ZIP", std::nullopt, UploadUpdate::Updated,
       a + withName(b, std::string("GAME.ZIP\0", 9))},
      {"a longer old name leaves its tail behind the zero", a + uploadRecord("LONGNAME.LZH", 1), "LONGNAME.LZH",
       "LONGNAME.ZIP", 2, UploadUpdate::Updated, a + withSize(withName(uploadRecord("LONGNAME.LZH", 1), std::string("LONGNAME.ZIP\0", 13)), 2)},
      {"no match, byte for byte", a + b, "GAME.AR", "GAME.ZIP", 1, UploadUpdate::NoRecord, a + b},
      {"case counts", a + b, "game.arc", "GAME.ZIP", 1, UploadUpdate::NoRecord, a + b},
      {"a short last record is no record", a + b.substr(0, 1194), "GAME.ARC", "GAME.ZIP", 1,
       UploadUpdate::NoRecord, a + b.substr(0, 1194)},
      {"empty file", "", "GAME.ARC", "GAME.ZIP", 1, UploadUpdate::NoRecord, ""},
      {"no zero in the name field", full, "FOURTEENCHARS.Joe Caller", "X", 1, UploadUpdate::NoRecord, full},
      {"no zero, all 14", full, "FOURTEENCHARS.", "FOURTEEN.ZIP", 7, UploadUpdate::Updated,
       withSize(withName(full, std::string("FOURTEEN.ZIP\0", 13)), 7)},
      {"a new name too long for the field", a + b, "GAME.ARC", "GAME.ZIPPED12", 1, UploadUpdate::Updated,
       a + withSize(withName(b, std::string("GAME.ZIPPED12\0", 14)), 1)},
      {"one longer does not fit", a + b, "GAME.ARC", "GAMES.ZIPPED1X", 1, UploadUpdate::NameTooLong, a + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh host and directory, so no file carries over from the case before.
    kq::testing::TestHost t;
    t.dir.write("UPLOADS.DSC", c.before);
    EXPECT_EQ(updateUploadRecord(t.host(), "UPLOADS.DSC", c.oldName, c.newName, c.size), c.result);
    EXPECT_EQ(t.dir.read("UPLOADS.DSC"), c.after);
  }
}

TEST(UploadRecords, AMissingOrHeldFileIsNotOpened) {
  kq::testing::TestHost t;
  EXPECT_EQ(updateUploadRecord(t.host(), "UPLOADS.DSC", "A", "B", 1), UploadUpdate::Unopened);
  t.dir.write("UPLOADS.DSC", uploadRecord("A", 1));
  // This handle must stay open through the next call. The file now exists and holds a record named
  // A, so only the denied sharing can explain Unopened.
  OpenResult held = t.host().fs.open("UPLOADS.DSC", OpenMode{Access::ReadWrite, Share::DenyReadWrite});
  ASSERT_TRUE(held);
  EXPECT_EQ(updateUploadRecord(t.host(), "UPLOADS.DSC", "A", "B", 1), UploadUpdate::Unopened);
}

}  // namespace
}  // namespace kq::archconv
