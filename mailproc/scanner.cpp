// Placeholder until the pack run lands.
#include "mailproc/jobs.h"

namespace kq::mail {
void packRun(MailContext& ctx, const std::string&) { ctx.host.console.error("kqmail: the pack run is not built yet"); }
}  // namespace kq::mail
