/*
 * Hands run to runMain, whose result is the exit code.
 */
#include "archconv/kqfilcvt.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::archconv::run, argc, argv); }
