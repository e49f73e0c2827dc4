#pragma once
// secdump: lists a message section file for a sysop who has no board to look
// with: the section header, then every message with its number, flags,
// names, subject and body (each CR shown as a line end, control bytes as
// ^X). It also checks the file as it walks it and names what is wrong: a
// cut message, a next-message offset that does not follow the body, numbers
// out of order or above the highest, a count that disagrees.
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::tools {

// secdump [-h] FILE...   (-h: headers only, no bodies)
// Exit codes: 0 every file sound, 1 usage, 2 a file could not be opened,
// 3 damage found.
int secdumpRun(Host& host, const std::vector<std::string>& args);

}  // namespace kq::tools
