#pragma once
// printf formatting into a string, so the programs' fixed texts keep their
// exact printf forms ("%-12.12s  %3dK", "%04.4x%04.4x").
#include <string>

namespace kq {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kq
