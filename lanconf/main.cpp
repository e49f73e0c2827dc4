#include "lanconf/kqcnfcfg.h"
#include "platform/host.h"
#include "resident/kqcomm.h"

// KQCNFCFG carries the code of both KQCOMM builds, so that the interrupt
// 0Eh query reaches an installed copy.
int main(int argc, char** argv) {
  return kq::runMain(kq::lanconf::run, argc, argv, {kq::resident::programs()});
}
