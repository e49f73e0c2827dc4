#pragma once
// The boards the tools generate: the bundled sample board under examples/
// and the benchmark's board of AREA01.. sections.
#include <string>

#include "tools/board_config.h"

namespace kq::tools {

// NETMAIL, two echo areas fed by 100/1, a local section; own address 100/5.
BoardSpec sampleBoard();

// NETMAIL and AREA01..AREAnn, section files under `prefix`.
BoardSpec loadBoard(const std::string& prefix, int areas);

}  // namespace kq::tools
