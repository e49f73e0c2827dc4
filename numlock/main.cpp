/*
 * Hands the Num Lock program's run function to the shared runMain.
 */
#include "numlock/numoff.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::numoff::run, argc, argv); }
