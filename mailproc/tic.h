#pragma once
// Reading TIC files: the record they fill, the folding of their DESC lines
// and the addresses of their FROM lines.
#include <string_view>

#include "mailproc/context.h"
#include "mailproc/install.h"

namespace kq::mail {

// Parses one TIC file from its start into a cleared record. Lines are read
// in pieces of at most 80 characters; a last line without a line feed is
// not used.
TicRecord parseTic(File& file);

// Adds one DESC value to the description lines, at most 20 of 56.
void addDescription(TicRecord& record, std::string_view value);

// Area, origin, sender and the first description line are all given.
bool isComplete(const TicRecord& record);


}  // namespace kq::mail
