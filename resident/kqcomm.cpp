// KQCOMM 3.0A.
#include "resident/kqcomm.h"

#include "resident/install.h"
#include "resident/video.h"

namespace kq::resident {

namespace {

// On a PC vector 0Eh is also the diskette controller's hardware interrupt,
// which may arrive while AL happens to hold FDh. On the host no hardware
// interrupt comes this way: every call is a program's, so AL = FDh is
// always the query.
void handle(Machine& m, uint16_t ds, Regs& r) {
  if (r.al() == 0xFD) {  // AH is not examined
    r.ax = kSignature;
    r.bx = ds;
    r.cx = kSmallAreaAt;
    r.dx = kCommAreaAt;
    return;  // everything else as the caller left it
  }
  passOn(m, ds, r);
}

Machine::Handler handler(Machine& m, uint16_t psp) {
  const uint16_t ds = static_cast<uint16_t>(psp + kDataParagraph);
  return [&m, ds](Regs& r) { handle(m, ds, r); };
}

bool installed(const Regs& answer) {
  return answer.ah() == 'K' && (answer.al() == 'Q' || answer.al() == '4' || answer.al() == '8');
}

}  // namespace

const ResidentProgram kKqcomm{"KQCOMM 3.0A", kSignature, kKqcommParagraphs, &handler};

std::span<const ResidentProgram> programs() {
  static const ResidentProgram all[] = {kKqcomm, kKqcomm1};
  return all;
}

int runKqcomm(Host& host, const std::vector<std::string>&) {
  Machine& m = host.machine;
  clearScreen(m);
  teletype(m, "KQCOMM Version 3.0A.\r\n");
  teletype(m, "Version Date:  01 June, 1989\r\n");
  Regs query;
  query.ax = 0x00FD;
  m.interrupt(kResidentInt, query);
  if (installed(query)) {
    teletype(m, "KQCOMM - Already Installed.\r\n");
    return 0;
  }
  const uint16_t ds = takeOverVector(m, &handler);
  fill(m, ds, kSmallAreaAt, kSmallAreaSize, 0);
  fill(m, ds, kCommAreaAt, kCommAreaSize, 0);
  // The host's start-up code takes over no vectors, so none are given back.
  m.stayResident(kKqcommParagraphs, 0);
  return 0;
}

}  // namespace kq::resident
