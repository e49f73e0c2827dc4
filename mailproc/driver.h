#pragma once
// The run driver's pieces that tests look at directly.
#include <string>
#include <string_view>
#include <vector>

#include "mailproc/context.h"

namespace kq::mail {

// The option scan over args[1..]: upper-cases each argument, fills the run
// settings; -A takes the rest of the line (in its own case) as the command.
RunSettings scanOptions(const std::vector<std::string>& args);

// The definitions file's name from the program's own path: upper-cased, the
// extension replaced by DEF, ".DEF" appended when the name has none.
std::string definitionsPath(std::string_view programPath);

}  // namespace kq::mail
