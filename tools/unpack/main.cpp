/*
 * Turns the command line into strings for run, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "tools/unpack/unpack.h"

// The vector keeps argv[0], so the first real argument is at index 1.
int main(int argc, char** argv) { return kq::unpack::run(std::vector<std::string>(argv, argv + argc)); }
