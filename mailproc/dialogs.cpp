// Placeholder until the dialogs land.
#include "mailproc/jobs.h"
#include "platform/exit.h"

namespace kq::mail {
void attachDialog(MailContext& ctx, const std::string&) { ctx.host.console.error("kqmail: not built yet"); exitProgram(0); }
void requestDialog(MailContext& ctx, const std::string&) { ctx.host.console.error("kqmail: not built yet"); exitProgram(0); }
}  // namespace kq::mail
