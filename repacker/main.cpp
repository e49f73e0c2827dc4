/*
 * Hands the repacker's run to runMain, whose result becomes the exit code.
 */
#include "platform/host.h"
#include "repacker/kqrepack.h"

int main(int argc, char** argv) { return kq::runMain(kq::repack::run, argc, argv); }
