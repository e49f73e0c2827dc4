/*
 * Runs keyshow as a program and returns its exit code.
 */
#include "keycodes/keyshow.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::keyshow::run, argc, argv); }
