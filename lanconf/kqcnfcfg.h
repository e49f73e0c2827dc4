#pragma once
// KQCNFCFG: registers the board's seven conference names (KQ-BBS and CONF1
// to CONF6) as NetBIOS group names (START) or removes them (STOP), and
// keeps the names and their name numbers in the conference name area at
// the start of the resident KQCOMM's communication area.
#include <string>
#include <vector>

#include "platform/host.h"

namespace kq::lanconf {

// The conference name area: six names of conferences 1 to 6, the main
// conference's name (10 bytes each, zero-terminated), then their 16-bit
// name numbers in the same order (0: not registered).
constexpr uint16_t kNameSize = 10, kMainNameAt = 60, kNumbersAt = 70, kMainNumberAt = 82,
                   kAreaSize = 84;
constexpr int kConferences = 6;

// args[1] is START or STOP in any case. Exit code 0 after a completed START
// or STOP; 1 for the syntax lines, without NetBIOS, and without KQCOMM.
int run(Host& host, const std::vector<std::string>& args);

}  // namespace kq::lanconf
