#pragma once
// Packets of echo mail for the tests that toss beside kqrepack.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mailproc/packet_build.h"

namespace kq::repack::testing {

// A packet from the hub 100/1 to 100/5 of echo messages, each (area,
// subject), with the text `text` gives a subject after its AREA line.
inline std::string echoPacket(const std::vector<std::pair<std::string, std::string>>& messages,
                       const std::function<std::string(const std::string&)>& text) {
  std::vector<mail::PackedMessage> packed;
  for (const auto& [area, subject] : messages) {
    mail::PackedMessage m;
    m.origNet = m.destNet = 100;
    m.origNode = 1;
    m.destNode = 5;
    m.from = "Hub Sysop";
    m.to = "All";
    m.subject = subject;
    m.text = "AREA:" + area + "\r" + text(subject);
    packed.push_back(m);
  }
  return mail::buildPacket(mail::samplePacketHeader(100, 1, 100, 5), packed);
}

}  // namespace kq::repack::testing
