/*
 * Passes the mail run driver and the arguments to runMain.
 */
#include "mailproc/kqmail.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::mail::run, argc, argv); }
