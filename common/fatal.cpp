/*
 * Writes the message and flushes it before exiting with the code.
 */
#include "common/fatal.h"

namespace kq {

void fatal(Console& console, std::string_view message, int code) {
  console.write(message);
  console.flush();
  exitProgram(code);
}

}  // namespace kq
