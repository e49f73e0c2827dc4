// Placeholder until the outbound area lands.
#include "mailproc/flowfile.h"

#include "common/format.h"

namespace kq::mail {
std::string hexName(uint16_t net, uint16_t node) { return format("%04.4x%04.4x", net, node); }
char flavourLetter(std::string_view) { return 'F'; }
char linePrefix(std::string_view) { return '^'; }
std::unique_ptr<File> openOrCreate(MailContext&, const std::string&, const char*) { return nullptr; }
bool listsEntry(MailContext&, File&, std::string_view) { return false; }
bool appendLine(MailContext&, File&, std::string_view) { return false; }
NodeBusyFlag::NodeBusyFlag(MailContext& ctx, const std::string&, uint16_t, uint16_t) : ctx_(ctx) {}
NodeBusyFlag::~NodeBusyFlag() = default;
}  // namespace kq::mail
