#include "reader/scan_steps.h"

#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operation.h"

namespace kestrin::reader {

std::string PortSuffix(int port) { return " : #" + std::to_string(port); }

ProbeAt TryProbe(Context& c, int port, int index, const std::string& spec, int tries,
                 const std::function<void()>& answered) {
  link::Link& l = c.link;
  c.view.select(Ctl::cmbBaudRate, index);
  if (!l.OpenPort(port, spec)) return ProbeAt::NotOpened;
  c.view.setCaption(Ctl::pnMsg, Row(c, 21) + PortSuffix(port));
  ProbeAt at = ProbeAt::Silent;
  for (int i = 0; i < tries; ++i) {
    c.sleep(kScanPauseMs);
    if (ProbeReader(l)) {
      at = ProbeAt::Answered;
      if (answered) answered();
      break;
    }
  }
  l.ClosePort();
  return at;
}

VersionAt RequestVersion(Context& c, int port, const std::string& spec,
                         const std::function<void(const std::string& version)>& answered, bool* portLost) {
  link::Link& l = c.link;
  if (!l.OpenPort(port, spec)) return VersionAt::NotOpened;
  VersionAt at = VersionAt::Silent;
  for (int i = 0; i < kVersionTries; ++i) {
    c.sleep(kScanPauseMs);
    if (l.Transact(link::kCmdVersion)) {
      c.sleep(kScanPauseMs);
      at = VersionAt::Answered;
      answered(link::Field(l.ReplyText, link::kVersionField));
      break;
    }
  }
  const bool lost = l.ClosePort();
  if (portLost) *portLost = lost;
  return at;
}

}  // namespace kestrin::reader
