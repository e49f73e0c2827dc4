// Placeholder until the TIC run lands.
#include "mailproc/jobs.h"

namespace kq::mail {
void ticRun(MailContext&, const std::string&) {}
}  // namespace kq::mail
