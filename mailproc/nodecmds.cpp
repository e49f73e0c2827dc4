// Placeholder until the node commands land.
#include "mailproc/jobs.h"

namespace kq::mail {
void pollNode(MailContext& ctx, uint16_t, uint16_t, const std::string&) { ctx.host.console.error("kqmail: not built yet"); }
void crashNode(MailContext& ctx, uint16_t, uint16_t, const std::string&) { ctx.host.console.error("kqmail: not built yet"); }
void directNode(MailContext& ctx, uint16_t, uint16_t, const std::string&) { ctx.host.console.error("kqmail: not built yet"); }
void holdNode(MailContext& ctx, uint16_t, uint16_t, const std::string&) { ctx.host.console.error("kqmail: not built yet"); }
}  // namespace kq::mail
