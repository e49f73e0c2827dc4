/*
 * Gives each test its own directory, environment, console and file system, since gtest builds a
 * new BoardDir for every test. The helpers shorten open modes and read a file whole.
 */
#pragma once
// A temporary board directory mapped as drive C:, the POSIX file system over
// it, and a console that keeps the diagnostic lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix_fs.h"
#include "platform/testing/test_host.h"

namespace kq {

class ErrorLines : public Console {
 public:
  void write(std::string_view) override {}
  void error(std::string_view line) override { lines.emplace_back(line); }
  void clear() override {}
  int readKey() override { return key::kEndOfInput; }
  std::vector<std::string> lines;
};

class BoardDir : public ::testing::Test {
 public:
  // The resolver is built before KQ_DRIVE_C is set, so the mapping has to be looked up through env
  // later, not at construction.
  BoardDir() : paths(env, &console), fs(paths) { env.set("KQ_DRIVE_C", dir.path()); }

  static OpenMode mode(Access access, Share share = Share::DenyNone,
                       Disposition disposition = Disposition::OpenExisting, bool append = false) {
    return OpenMode{access, share, disposition, append};
  }
  static OpenMode exclusive(Disposition disposition = Disposition::OpenExisting) {
    return mode(Access::ReadWrite, Share::DenyReadWrite, disposition);
  }
  // Stops at the end of the file or at a failed read alike, so a failure yields only the bytes
  // read before it.
  static std::string readAll(File& f) {
    std::string out;
    char buf[4096];
    int64_t n;
    while ((n = f.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  // Order matters: paths uses env and console, and fs uses paths, so each must be declared before
  // its user.
  kq::testing::TempDir dir;
  kq::testing::MapEnvironment env;
  ErrorLines console;
  PathResolver paths;
  PosixFileSystem fs;
};

}  // namespace kq
