// A later program of the board, for the tests that run the real programs:
// it asks the interrupt 0Eh query through the Machine layer and shows the
// answer and the conference name area (84 bytes in hex). Exit code 0 when
// KQCOMM answered, 1 otherwise.
#include <cstdio>

#include "lanconf/kqcnfcfg.h"
#include "platform/host.h"
#include "resident/kqcomm.h"

namespace {

int dumpArea(kq::Host& host, const std::vector<std::string>&) {
  kq::Regs r;
  r.ax = 0x00FD;
  host.machine.interrupt(0x0E, r);
  host.console.print("AX=%04X BX=%04X CX=%04X DX=%04X\n", r.ax, r.bx, r.cx, r.dx);
  if (r.ax != 0x4B51) return 1;
  for (uint16_t i = 0; i < kq::lanconf::kAreaSize; ++i)
    host.console.print("%02X", host.machine.peek(r.bx, static_cast<uint16_t>(r.dx + i)));
  host.console.write("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kq::runMain(dumpArea, argc, argv, {kq::resident::programs()}); }
