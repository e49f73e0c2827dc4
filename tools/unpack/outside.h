#pragma once
// Running an outside archiver (nomarch, zoo) inside a directory of the stage:
// its standard input is empty and its output goes to standard error, so
// that nothing it says mixes with the mail processor's own texts.
#include <string>
#include <vector>

namespace kq::unpack {

// True when `program` is found along PATH.
bool installed(const std::string& program);

// Runs argv[0] (found along PATH) in `dir` and waits; its exit status, or
// -1 when it could not be started or was ended by a signal.
int runIn(const std::string& dir, const std::vector<std::string>& argv);

// Makes the fresh directory `dir` and has the archiver unpack there: 0, or
// the unpacker's exit status with `error` set (the archiver's own status
// when it failed).
int unpackIn(const std::string& dir, const std::vector<std::string>& argv, std::string& error);

}  // namespace kq::unpack
