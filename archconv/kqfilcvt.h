#pragma once
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::archconv {

// KQFILCVT: converts the archives of the current directory from the source
// formats of KQFILCVT.DEF to its target format (mode UPDATE also updates the
// board's UPLOADS.DSC; any other word converts only), or with LABEL adds a
// comment to every archive of the target format. args[0] is the program's
// own path: the definitions file lies beside it. A completed run ends with
// exit code 0, every failure with 1.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::archconv
