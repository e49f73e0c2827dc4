/*
 * Runs KQCOMM through runMain, giving it both builds' descriptions and KQCOMM's own.
 */
#include "platform/host.h"
#include "resident/kqcomm.h"

int main(int argc, char** argv) {
  using namespace kq::resident;
  return kq::runMain(runKqcomm, argc, argv, {programs(), &kKqcomm});
}
