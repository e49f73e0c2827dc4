#include "userconv/user_record.h"

#include <algorithm>
#include <cstring>

#include "userconv/date_text.h"

namespace kq::usrmigr {
namespace {

// Where each carried-over field of the old record goes. Texts are copied up
// to and including their NUL, never past their width.
struct Field {
  std::size_t from, to, width;
  bool text;
};
constexpr Field kFields[] = {
    {0, 0, kCallerNameWidth, true},
    {29, 43, 1, false},
    {57, 68, 2, false},
    {59, 70, 1, false},
    {62, 29, 14, true},
    {76, 71, 1, false},
    {77, 72, 1, false},
    {78, 73, 1, false},
    {80, 74, 1, false},
    {82, 75, 1, false},
    {84, 52, 4, false},
    {88, 76, 1, false},
    {90, 77, 1, false},
    {93, 48, 4, false},
    {97, 79, 2, false},
    {99, 81, 2, false},
    {101, 83, 1, false},
    {102, 130, 20, true},
    {122, 84, 1, false},
    {123, 85, 1, false},
    {124, 86, 1, false},
};
constexpr std::size_t kOldDate = 30;
constexpr std::size_t kNewDate = 44;

// The length of a text field up to and including its NUL, or its width.
std::size_t textLength(const uint8_t* field, std::size_t width) {
  const uint8_t* end = std::find(field, field + width, 0);
  return end == field + width ? width : static_cast<std::size_t>(end - field) + 1;
}

}  // namespace

std::string callerName(OldRecord old) {
  const std::size_t n = textLength(old.data(), kCallerNameWidth);
  const std::size_t chars = (n > 0 && old[n - 1] == 0) ? n - 1 : n;
  return std::string(reinterpret_cast<const char*>(old.data()), chars);
}

NewRecord convertRecord(OldRecord old, Clock& clock) {
  NewRecord out{};
  for (const Field& f : kFields) {
    const std::size_t n = f.text ? textLength(&old[f.from], f.width) : f.width;
    std::memcpy(&out[f.to], &old[f.from], n);
  }
  const uint32_t seconds = static_cast<uint32_t>(
      dateSeconds(old.subspan<kOldDate, kDateTextWidth>(), clock));
  for (std::size_t i = 0; i < 4; ++i) out[kNewDate + i] = static_cast<uint8_t>(seconds >> (8 * i));
  return out;
}

}  // namespace kq::usrmigr
