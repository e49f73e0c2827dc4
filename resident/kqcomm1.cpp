// KQCOMM1 1.0A, the earlier build. It needs an 80186 or later; the host's
// processor always is one, so the check passes without a test.
#include "resident/install.h"
#include "resident/kqcomm.h"
#include "resident/video.h"

namespace kq::resident {

namespace {

// Vector 0Eh is the diskette interrupt on a PC; on the host only programs
// call it (see KQCOMM 3.0A).
void handle(Machine& m, uint16_t ds, Regs& r) {
  if (r.ax == 0x00FD) {  // the whole of AX; DX is not set
    r.ax = kSignature;
    r.bx = ds;
    r.cx = kNumberedAreaAt;
    return;
  }
  passOn(m, ds, r);
}

Machine::Handler handler(Machine& m, uint16_t psp) {
  const uint16_t ds = static_cast<uint16_t>(psp + kDataParagraph);
  return [&m, ds](Regs& r) { handle(m, ds, r); };
}

}  // namespace

const ResidentProgram kKqcomm1{"KQCOMM1 1.0A", kSignature, kKqcomm1Paragraphs, &handler};

int runKqcomm1(Host& host, const std::vector<std::string>&) {
  Machine& m = host.machine;
  clearScreen(m);
  teletype(m, "KQCOMM Version 1.0A.\r\n");
  Regs query;
  query.ax = 0x00FD;
  m.interrupt(kResidentInt, query);
  if (query.ah() == 'K' && query.al() == 'Q') {
    teletype(m, "KQCOMM - Already Installed.\r\n");
    return 0;
  }
  const uint16_t ds = takeOverVector(m, &handler);
  fill(m, ds, kNumberedAreaAt, kNumberedAreaSize, 0, 1);
  m.stayResident(kKqcomm1Paragraphs, 0);
  return 0;
}

}  // namespace kq::resident
