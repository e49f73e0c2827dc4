#include "doorfetch/kqbfetch.h"
#include "platform/host.h"

int main(int argc, char** argv) { return kq::runMain(kq::doorfetch::run, argc, argv); }
