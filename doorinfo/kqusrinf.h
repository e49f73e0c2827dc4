#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::usrinf {

// KQUSRINF input_file output_file: writes the five-line USERINFO.TXT that a
// family of door programs reads from the board's KQINFOxx.INF. The output
// is deleted first, so a run that fails leaves none behind. args[0] is the
// program's own path. Exit codes: 0 when the output is written; 1 for the
// usage, the same file named twice, a missing input, and every read or
// write error (each with one line on stderr).
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::usrinf
