#pragma once
// Starting the real programs from a test: kqrepack and the competing
// appender, with drive C: mapped to a board directory and their output
// caught in files.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kq::repack::testing {

std::string builtProgram(const std::string& name);

// Starts `program` with `args` (argument 0 is added), KQ_DRIVE_C=driveC,
// standard input from /dev/null and standard output and error into files.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& driveC, const std::string& outFile,
                   const std::string& errFile);

// Waits for the process; its exit code, or 128 + signal.
int waitProgram(pid_t pid);

std::string readFile(const std::string& path);

}  // namespace kq::repack::testing
