#pragma once
// Small helpers the common tests share: files with given bytes in the test
// host's directory, the console's text without clear-screen markers, and
// the exit code of code that may end the program.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/exit.h"
#include "platform/testing/test_host.h"

namespace kq::testing {

inline std::unique_ptr<File> fileWith(TestHost& t, const std::string& name, const std::string& bytes,
                                      Access access = Access::Read) {
  t.dir.write(name, bytes);
  OpenResult r = t.host().fs.open(name, OpenMode{access, Share::DenyNone, Disposition::OpenExisting});
  EXPECT_TRUE(r) << name << ": " << describe(r.error);
  return std::move(r.file);
}

inline std::string withoutClears(const FakeConsole& console) {
  std::string out = console.out;
  const std::string marker = FakeConsole::kClearMarker;
  for (std::size_t at; (at = out.find(marker)) != std::string::npos;) out.erase(at, marker.size());
  return out;
}

// The exit code when `body` ends the program, nullopt when it returns.
inline std::optional<int> exitCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return std::nullopt;
}

}  // namespace kq::testing
