#pragma once
// The boards the tools generate: the bundled sample board under examples/
// and the benchmark's board of AREA01.. sections.
#include <cstdint>
#include <string>

#include "tools/board_config.h"

namespace kq::tools {

// NETMAIL, two echo areas fed by 100/1, a local section; own address 100/5.
BoardSpec sampleBoard();

// NETMAIL and AREA01..AREAnn, section files under `prefix`.
BoardSpec loadBoard(const std::string& prefix, int areas);

// The text file inside the LZH inside the sample board's upload UTILS.ARC.
std::string sampleUploadText();

// The sample board's UPLOADS.DSC: the record of UTILS.ARC (of
// `archiveSize` bytes) and of an earlier upload.
std::string sampleUploadRecords(uint32_t archiveSize);

}  // namespace kq::tools
