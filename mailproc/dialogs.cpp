// The sysop's console dialogs: attaching files for another system (lines in
// its flow file) and requesting files from one (lines in its request file and
// an outbound packet without messages). When input ends anywhere in a dialog
// the program ends with exit code 0; every file is written only after the
// last answer it needs, so nothing is left half written.
#include <cctype>
#include <string_view>

#include "common/format.h"
#include "common/lines.h"
#include "mailproc/flowfile.h"
#include "mailproc/jobs.h"
#include "mailproc/packet.h"
#include "platform/exit.h"

namespace kq::mail {
namespace {

constexpr std::size_t kNumberLimit = 5;
constexpr std::size_t kFileNameLimit = 59;
constexpr std::size_t kPasswordLimit = 8;
// Flow and request files are read in lines of at most 78 characters.
constexpr std::size_t kListLinePiece = 79;
const char* const kCantOpen = "\nCan't open %s - Abort\n";
constexpr uint8_t kAttachLookup = attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive;

class Dialog {
 public:
  explicit Dialog(MailContext& ctx) : console_(ctx.host.console) {}

  // Asks until one of the allowed letters is pressed; the key is echoed in
  // upper case.
  char ask(const std::string& question, std::string_view allowed) {
    for (;;) {
      console_.write(question);
      console_.flush();
      int k = console_.readKey();
      if (k == key::kExtended) {
        if (console_.readKey() == key::kEndOfInput) ended();
        continue;
      }
      if (k == key::kEndOfInput) ended();
      char c = static_cast<char>(std::toupper(k & 0xFF));
      if (static_cast<unsigned char>(c) >= ' ' && c != 127) console_.write(std::string_view(&c, 1));
      if (allowed.find(c) != std::string_view::npos) return c;
    }
  }

  bool yes(const std::string& question) { return ask(question, "YN") == 'Y'; }

  // A net or node number: 0 to 65535 is accepted, an empty answer as 0.
  uint16_t number(const char* prompt) {
    for (;;) {
      int32_t v = readNumber(line(prompt, kNumberLimit));
      if (v >= 0 && v <= 0xFFFF) return static_cast<uint16_t>(v);
    }
  }

  // A typed line that is not empty.
  std::string text(const char* prompt, std::size_t limit, char mask = 0) {
    for (;;) {
      std::string answer = line(prompt, limit, mask);
      if (!answer.empty()) return answer;
    }
  }

  void clear() { console_.clear(); }
  Console& console() { return console_; }

 private:
  std::string line(const char* prompt, std::size_t limit, char mask = 0) {
    console_.write(prompt);
    console_.flush();
    auto answer = console_.readLine(limit, mask);
    if (!answer) ended();
    return *answer;
  }

  [[noreturn]] void ended() { exitProgram(0); }

  Console& console_;
};

// How many lines of a request file equal `entry`, read the way flow files
// are read: lines of at most 78 characters, trailing codes below 20 removed,
// upper-cased, the line end (codes below 15) passed over.
int countEqualLines(MailContext& ctx, File& file, std::string_view entry) {
  int equal = 0;
  file.seek(0);
  std::string line;
  while (readLine(file, kListLinePiece, line)) {
    while (!line.empty() && static_cast<unsigned char>(line.back()) < 20) line.pop_back();
    ctx.yield();
    if (toUpper(line) == entry) ++equal;
    int c;
    while ((c = file.getByte()) >= 0 && c < 15) ctx.yield();
    if (c >= 0) file.seek(file.tell() - 1);
  }
  return equal;
}

void addLine(MailContext& ctx, File& file, const std::string& path, std::string_view line) {
  if (!appendLine(ctx, file, line)) {
    ctx.host.console.error(format("kqmail: could not write to %s: %s", path.c_str(),
                                  describe(file.error())));
  }
}

void attachFile(MailContext& ctx, const std::string& outbound, uint16_t net, uint16_t node,
                char flavour, char prefix, const std::string& name) {
  const std::string entry = toUpper(prefix ? format("%c%s", prefix, name.c_str()) : name);
  NodeBusyFlag busy(ctx, outbound, net, node);
  const std::string path = outbound + "\\" + hexName(net, node) + "." + flavour + "LO";
  auto flow = openOrCreate(ctx, path, kCantOpen);
  ctx.yield();
  if (!listsEntry(ctx, *flow, entry)) addLine(ctx, *flow, path, entry);
  flow->close();
}

void requestFile(MailContext& ctx, const std::string& outbound, const PacketHeader& header,
                 char flavour, const std::string& name, const std::string& password) {
  const uint16_t net = header.destNet, node = header.destNode;
  const std::string line =
      toUpper(password.empty() ? name : format("%s !%s", name.c_str(), password.c_str()));
  NodeBusyFlag busy(ctx, outbound, net, node);
  const std::string reqPath = outbound + "\\" + hexName(net, node) + ".REQ";
  {
    auto req = openOrCreate(ctx, reqPath, kCantOpen);
    ctx.yield();
    int already = countEqualLines(ctx, *req, line);
    for (int i = 0; i < already; ++i) ctx.host.console.write("You've Already Requested that File!\n");
    if (already > 0) return;
    addLine(ctx, *req, reqPath, line);
    req->close();
  }
  // A packet that exists already may hold messages of other software: it is
  // kept as it is. A new one is a header and the closing zero word.
  const std::string pktPath = outbound + "\\" + hexName(net, node) + "." + flavour + "UT";
  auto packet = openOrCreate(ctx, pktPath, kCantOpen);
  if (packet->length() == 0) {
    auto bytes = header.encode();
    std::string empty(bytes.begin(), bytes.end());
    empty.append(2, '\0');
    if (!packet->write(empty) || !packet->flush()) {
      // A packet cut short would be refused by the other side; none is better.
      const FileError why = packet->error();
      packet->close();
      ctx.host.fs.remove(pktPath);
      ctx.host.console.error(format("kqmail: could not write %s: %s", pktPath.c_str(), describe(why)));
      return;
    }
  }
  ctx.yield();
  packet->close();
}

}  // namespace

void attachDialog(MailContext& ctx, const std::string& outbound) {
  Dialog d(ctx);
  for (;;) {
    d.console().write("\n\nSend File(s) to Another System:\n");
    const long net = d.number("Enter the Net Number of the Destination System (1-65535):  ");
    const long node = d.number("\nEnter the Node Number of the Destination System (1-65535): ");
    const char flavour = d.ask("\nHow Do You Want to Send The File(s)?\n"
                               "   \"C\" to Send Crash Mail or \"H\" to Hold For Pickup ", "CH");
    do {
      const std::string name = d.text("\nSend What File? ", kFileNameLimit);
      const bool remove = d.yes("\n\n\nDo You Want to DELETE this File After It's Sent (Y/N)? ");
      d.clear();
      bool send = d.yes(format("You Wish to Send %s to\n", name.c_str()) +
                        format("     System %ld/%ld and %s it After it's Sent (Y/N)? ", net, node,
                               remove ? "DELETE" : "KEEP"));
      if (ctx.host.fs.find(name, kAttachLookup).empty()) {
        ctx.host.console.print("\n\aAbort: File %s Not Found\n", name.c_str());
        send = false;
      }
      if (send) {
        attachFile(ctx, outbound, static_cast<uint16_t>(net), static_cast<uint16_t>(node), flavour,
                   remove ? '^' : 0, name);
      }
      const bool more = d.yes(format("\n\nSend More Files to %ld/%ld (Y/N)? ", net, node));
      d.clear();
      if (!more) break;
    } while (true);
    const bool others = d.yes("\n\nSend More Files to Any Other Systems (Y/N)? ");
    d.clear();
    if (!others) exitProgram(0);
  }
}

void requestDialog(MailContext& ctx, const std::string& outbound) {
  Dialog d(ctx);
  const DateTime start = ctx.host.clock.localNow();
  for (;;) {
    d.console().write("\n\nRequest File(s) From Another System:\n");
    const uint16_t destNet = d.number("Enter the Net Number of the System (1-65535):  ");
    const uint16_t destNode = d.number("\nEnter the Node Number of the System (1-65535): ");
    const PacketHeader header = ownPacketHeader(ctx.config.ownNet, ctx.config.ownNode, destNet,
                                                destNode, ctx.config.baud, start);
    const long net = destNet, node = destNode;
    const char flavour = d.ask("\nHow do You Want to Send The Request?\n"
                               "   \"C\" to Send Crash or \"N\" for Normal ", "CN") == 'C' ? 'C' : 'O';
    do {
      const std::string name = d.text("\nRequest What File? ", kFileNameLimit);
      std::string password;
      if (d.yes("\nIs a Password Required (Y/N)? ")) {
        password = d.text("\nWhat Password? ", kPasswordLimit, '*');
      }
      d.clear();
      std::string question = format("You Wish to Request %s from\n", name.c_str());
      if (password.empty()) {
        question += format("     System %ld/%ld (Y/N)? ", net, node);
      } else {
        const std::string stars(password.size(), '*');
        question += format("     System %ld/%ld using a Password of \"%s\" (Y/N)? ", net, node,
                           stars.c_str());
      }
      if (d.yes(question)) requestFile(ctx, outbound, header, flavour, name, password);
      const bool more = d.yes(format("\n\nRequest More Files to %ld/%ld (Y/N)? ", net, node));
      d.clear();
      if (!more) break;
    } while (true);
    const bool others = d.yes("\n\nRequest More Files to Any Other Systems (Y/N)? ");
    d.clear();
    if (!others) exitProgram(0);
  }
}

}  // namespace kq::mail
