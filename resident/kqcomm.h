#pragma once
// KQCOMM, the resident shared data area, in its two builds: KQCOMM 3.0A
// (a communication area of 4,051 bytes and a small area of 31 bytes) and the
// earlier KQCOMM1 1.0A (a 19-byte area). Each clears the screen, shows its
// banner, looks for a copy already there with the interrupt 0Eh query,
// takes over vector 0Eh, clears its areas and stays resident. Their
// handlers answer the query and pass every other call on.
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/resident_area.h"

namespace kq::resident {

// The resident memory, from the PSP: the PSP's 256 bytes, one paragraph
// where the handler's code is (on the host the code is the program's own),
// then the data segment: the previous handler of vector 0Eh (offset, then
// segment) at offset 0 and the areas, which end where the resident memory
// ends.
constexpr uint16_t kCodeParagraph = 0x10, kDataParagraph = 0x11;
constexpr uint16_t kPreviousAt = 0;
constexpr uint16_t kSignature = 'K' << 8 | 'Q';

// KQCOMM 3.0A.
constexpr uint16_t kCommAreaAt = 14, kCommAreaSize = 4051;
constexpr uint16_t kSmallAreaAt = kCommAreaAt + kCommAreaSize, kSmallAreaSize = 31;
constexpr uint16_t kKqcommParagraphs = kDataParagraph + (kSmallAreaAt + kSmallAreaSize + 15) / 16;

// KQCOMM1 1.0A.
constexpr uint16_t kNumberedAreaAt = 13, kNumberedAreaSize = 19;
constexpr uint16_t kKqcomm1Paragraphs =
    kDataParagraph + (kNumberedAreaAt + kNumberedAreaSize + 15) / 16;

extern const ResidentProgram kKqcomm;
extern const ResidentProgram kKqcomm1;
// Both builds: the code a program carries to find either installed.
std::span<const ResidentProgram> programs();

// The programs; they take no arguments. Exit code 0 when installed and when
// a copy was there already; 1 when the host cannot keep the area.
int runKqcomm(Host& host, const std::vector<std::string>& args);
int runKqcomm1(Host& host, const std::vector<std::string>& args);

}  // namespace kq::resident
