/*
 * Hands LISTGEN's run() to runMain() together with the command line.
 */
#include "filedb/listgen.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::filedb::run, argc, argv); }
