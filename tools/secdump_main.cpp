/*
 * Passes secdumpRun to runMain and returns what that gives back.
 */
#include "platform/host.h"
#include "tools/secdump.h"

int main(int argc, char** argv) { return kq::runMain(kq::tools::secdumpRun, argc, argv); }
