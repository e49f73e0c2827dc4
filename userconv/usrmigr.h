#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::usrmigr {

// USRMIGR old_file new_file: converts a user file of 128-byte old records
// into one of 256-byte new records, leaving out the records whose caller
// name is empty. The new file is written beside its name and takes its
// place only when it is complete. args[0] is the program's own path.
// Exit codes: 0 when the new file is written; 1 for the usage, a missing
// old file, the same file named twice, and every read or write error.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::usrmigr
