#pragma once
// The outbound area's shared pieces: hex names, flavour letters and line
// prefixes of send codes, the open-or-create rule, the flow file listing
// check and the node's busy flag that keeps a running mailer away while a
// node's flow files change.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mailproc/context.h"

namespace kq::mail {

// "%04.4x%04.4x".
std::string hexName(uint16_t net, uint16_t node);
// C, H, D or F from a send code.
char flavourLetter(std::string_view sendCode);
// '^', '#' or 0 (none) from a send code.
char linePrefix(std::string_view sendCode);

// Opens an existing file for update ("r+b"), else creates it for appending
// ("a+b"); when both fail prints the caller's abort message (a format with
// one %s for the path) and ends the program with exit code 10.
std::unique_ptr<File> openOrCreate(MailContext& ctx, const std::string& path,
                                   const char* abortFormat);

// Reads the file from its start the way flow and request files are read and
// tells whether a line equals `entry`, or does so without its first
// character, or names the same file under another line prefix, ignoring
// case. Lines a mailer marked as sent ('~') list nothing.
bool listsEntry(MailContext& ctx, File& file, std::string_view entry);

// Appends `line` and CR LF at the end of the file and puts it on disk.
bool appendLine(MailContext& ctx, File& file, std::string_view line);

// The node's busy flag "%s\%04.4x%04.4x.bsy", taken before a node's flow
// files change and removed when this object goes. While another program
// holds it: "Waiting 10 Seconds for Access to %s\n", a 10-second wait and
// another try; a flag older than 12 hours is stale and removed.
class NodeBusyFlag {
 public:
  NodeBusyFlag(MailContext& ctx, const std::string& outbound, uint16_t net, uint16_t node);
  ~NodeBusyFlag();
  NodeBusyFlag(const NodeBusyFlag&) = delete;
  NodeBusyFlag& operator=(const NodeBusyFlag&) = delete;

 private:
  MailContext& ctx_;
  std::string path_;
  bool held_ = false;
};

}  // namespace kq::mail
