#pragma once
// fgets-style line reading over a platform File, the primitive under every
// configuration and text file reader of the suite.
#include <string>

#include "platform/fs.h"

namespace kq {

// Reads at most `limit` - 1 characters, stopping after a line feed (which is
// kept), like fgets with a buffer of `limit` bytes. In text mode a CR that
// comes right before the LF is dropped, as DOS text mode does. Returns false
// when nothing could be read (end of file or error). `hitEnd` is set when the
// end of the file was met while reading this line.
bool readLine(File& file, std::size_t limit, std::string& line, bool textMode = false,
              bool* hitEnd = nullptr);

// Decimal number as the suite reads it: leading white space skipped, an
// optional sign, digits up to the first other character, 0 when there are
// none; computed in 32 bits.
int32_t readNumber(std::string_view text);

std::string toUpper(std::string_view text);

}  // namespace kq
