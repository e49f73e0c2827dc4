/*
 * Hands run() to runMain, whose result is the exit code.
 */
#include "doorinfo/kqusrinf.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::usrinf::run, argc, argv); }
