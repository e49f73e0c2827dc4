#include "lanconf/kqcnfcfg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/ncb.h"

namespace kq::lanconf {

namespace {

constexpr uint8_t kResidentInt = 0x0E, kNetBiosInt = 0x5C;

// Where KQCOMM keeps the conference name area.
struct Area {
  uint16_t segment = 0, offset = 0;
};

std::optional<Area> findKqcomm(Machine& m) {
  Regs r;  // all other registers 0
  r.ax = 0x00FD;
  m.interrupt(kResidentInt, r);
  if (r.ah() != 'K' || (r.al() != 'Q' && r.al() != '4' && r.al() != '8')) return std::nullopt;
  return Area{r.bx, r.dx};
}

// The program's own network control block, in its data segment just after
// the PSP.
class ControlBlock {
 public:
  explicit ControlBlock(Machine& m) : m_(m) {
    Regs r;
    r.ax = 0x6200;  // the PSP segment
    m_.interrupt(0x21, r);
    segment_ = static_cast<uint16_t>(r.bx + 0x10);
  }

  // Cleared, then the command, the name and adapter 0, and sent in wait
  // mode; the return code, and the name number in `number`.
  uint8_t send(uint8_t command, const char* name = nullptr, uint8_t* number = nullptr) {
    for (uint16_t i = 0; i < ncb::kSize; ++i) m_.poke(segment_, i, 0);
    m_.poke(segment_, ncb::kCommand, command);
    if (name) {
      // Padded with zero bytes to 16; the 16th byte 0x80, so 15 characters.
      for (int i = 0; i < ncb::kNameSize - 1 && name[i]; ++i)
        m_.poke(segment_, static_cast<uint16_t>(ncb::kName + i), static_cast<uint8_t>(name[i]));
      m_.poke(segment_, ncb::kName + ncb::kNameSize - 1, 0x80);
    }
    m_.poke(segment_, ncb::kAdapter, 0);
    Regs r;
    r.es = segment_;
    r.bx = 0;
    m_.interrupt(kNetBiosInt, r);
    if (number) *number = m_.peek(segment_, ncb::kNumber);
    return m_.peek(segment_, ncb::kReturnCode);
  }

 private:
  Machine& m_;
  uint16_t segment_;
};

class Conferences {
 public:
  Conferences(Host& host, Area area) : host_(host), m_(host.machine), area_(area), ncb_(m_) {}

  void start() {
    out("Initializing KQ-BBS Conferences\n");
    out("Processing Main KQ-BBS Conference");
    if (!add("KQ-BBS", kMainNameAt, kMainNumberAt)) out("Can't Add Name for Conference \"KQ-BBS\"\n");
    out("   Done\n");
    for (int n = 1; n <= kConferences; ++n) {
      host_.console.print("Processing Conference %d", n);
      char name[kNameSize];
      std::snprintf(name, sizeof name, "CONF%d", n);
      if (!add(name, nameAt(n), numberAt(n))) host_.console.print("Can't Add Name for Conference %d\n", n);
      out("   Done\n");
    }
  }

  void stop() {
    out("Removing KQ-BBS Conference Names from System\n");
    out("Processing Main KQ-BBS Conference");
    ncb_.send(ncb::kDeleteName, "KQ-BBS");
    empty(kMainNameAt, kMainNumberAt);
    out("   Done\n");
    for (int n = 1; n <= kConferences; ++n) {
      host_.console.print("Processing Conference %d", n);
      // The name held in the slot, whatever it is.
      char name[kNameSize + 1] = {};
      for (uint16_t i = 0; i < kNameSize; ++i) name[i] = static_cast<char>(peek(nameAt(n) + i));
      ncb_.send(ncb::kDeleteName, name);
      empty(nameAt(n), numberAt(n));
      out("   Done\n");
    }
  }

 private:
  static uint16_t nameAt(int n) { return static_cast<uint16_t>((n - 1) * kNameSize); }
  static uint16_t numberAt(int n) { return static_cast<uint16_t>(kNumbersAt + (n - 1) * 2); }

  void out(const char* text) { host_.console.write(text); }
  uint8_t peek(int at) { return m_.peek(area_.segment, static_cast<uint16_t>(area_.offset + at)); }
  void poke(int at, uint8_t v) { m_.poke(area_.segment, static_cast<uint16_t>(area_.offset + at), v); }

  // A name field holds the name and zero bytes up to its end.
  void storeName(uint16_t at, const char* name) {
    bool ended = false;
    for (uint16_t i = 0; i < kNameSize; ++i) {
      ended = ended || name[i] == 0 || i == kNameSize - 1;
      poke(at + i, ended ? 0 : static_cast<uint8_t>(name[i]));
    }
  }

  void storeNumber(uint16_t at, uint16_t number) {
    poke(at, static_cast<uint8_t>(number));
    poke(at + 1, static_cast<uint8_t>(number >> 8));
  }

  void empty(uint16_t nameAt, uint16_t numberAt) {
    storeName(nameAt, "");
    storeNumber(numberAt, 0);
  }

  // The name stored, a leftover registration deleted (its result does not
  // matter), the group name added; false when it could not be.
  bool add(const char* name, uint16_t nameAt, uint16_t numberAt) {
    storeName(nameAt, name);
    ncb_.send(ncb::kDeleteName, name);
    uint8_t number = 0;
    const uint8_t rc = ncb_.send(ncb::kAddGroupName, name, &number);
    storeNumber(numberAt, rc == ncb::kOk ? number : 0);
    return rc == ncb::kOk;
  }

  Host& host_;
  Machine& m_;
  Area area_;
  ControlBlock ncb_;
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

int run(Host& host, const std::vector<std::string>& args) {
  // A word that is neither START nor STOP is told before anything is asked
  // of the adapter or of KQCOMM.
  const std::string word = args.size() > 1 ? upper(args[1]) : std::string();
  if (word != "START" && word != "STOP") {
    host.console.write("KQ-BBS LAN Conference Instalation Program.  Syntax:\n");
    host.console.write("   KQCNFCFG START  to start conferences on LAN,\n");
    host.console.write("   KQCNFCFG STOP   to stop  conferences on LAN.\n");
    return 1;
  }
  Machine& m = host.machine;
  const std::optional<Area> area = findKqcomm(m);
  ControlBlock presence(m);
  if (presence.send(ncb::kPresenceTest) != ncb::kInvalidCommand) {
    host.console.write("Abort - There Appears to be no NetBIOS Driver Loaded\n");
    return 1;
  }
  if (!area) {
    host.console.clear();
    host.console.write("The KQCOMM TSR Program Cannot be Located.  Please be Certain\n");
    host.console.write("This program has been Loaded and Try Again.\n");
    return 1;
  }
  Conferences conferences(host, *area);
  if (word == "START") conferences.start();
  else conferences.stop();
  return 0;
}

}  // namespace kq::lanconf
