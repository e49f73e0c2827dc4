#include "platform/host.h"
#include "userconv/usrmigr.h"

int main(int argc, char** argv) { return kq::runMain(kq::usrmigr::run, argc, argv); }
