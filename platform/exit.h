#pragma once
// The one exit type: a program that ends early throws it after printing its
// fixed message; runMain (and tests) catch it. Destructors run on the way
// out, so files are closed and pending section headers written back.
namespace kq {

struct ProgramExit {
  int code;
};

[[noreturn]] inline void exitProgram(int code) { throw ProgramExit{code}; }

}  // namespace kq
