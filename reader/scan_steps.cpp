/*
 * Runs the two port-level steps of a scan: a probe at one port and serial setting, and a version
 * request to a reader that answered. Both take the port through Acquire and give it back through
 * Release, so on the reading's open port nothing is opened or closed. Progress goes through
 * told(), which falls back to a do-nothing listener when no events are given.
 */
#include "reader/scan_steps.h"

#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operations.h"

namespace kestrin::reader {

namespace {

// The port of a step: opened for it, or the reading's, already open
// (OpContext::onOpenPort).
Result<void> Acquire(OpContext& c, int port, const std::string& spec) {
  if (!c.onOpenPort) return c.link.OpenPort(port, spec);
  if (c.link.portOpen()) return {};
  // The reading's port is no longer open; the failure names the device it had opened.
  return link::OpenFailure({link::OpenError::Missing, c.link.openedDevice(), "the port was lost"});
}

// Closes the port of a step, or leaves the reading's open. True when the port
// went away meanwhile.
bool Release(OpContext& c) { return c.onOpenPort ? !c.link.portOpen() : c.link.ClosePort(); }

}  // namespace

Result<ProbeAt> TryProbe(OpContext& c, int port, int index, const std::string& spec, int tries,
                         const std::function<void()>& answered) {
  link::Link& l = c.link;
  c.told().trying(port, index);
  // A failed open returns before `probing` is told and before any pause.
  if (Result<void> opened = Acquire(c, port, spec); !opened) return opened.error();
  c.told().probing(port);
  ProbeAt at = ProbeAt::Silent;
  for (int i = 0; i < tries; ++i) {
    c.sleep(kScanPauseMs);
    if (ProbeReader(l)) {
      at = ProbeAt::Answered;
      // This runs before Release, so ReplyText and the open port still belong to this probe.
      if (answered) answered();
      break;
    }
  }
  // Whether the port was lost is dropped here; only RequestVersion reports it.
  Release(c);
  return at;
}

Result<VersionAt> RequestVersion(OpContext& c, int port, const std::string& spec,
                                 const std::function<void(const std::string& version)>& answered, bool* portLost) {
  link::Link& l = c.link;
  if (Result<void> opened = Acquire(c, port, spec); !opened) return opened.error();
  VersionAt at = VersionAt::Silent;
  for (int i = 0; i < kVersionTries; ++i) {
    c.sleep(kScanPauseMs);
    if (l.Transact(link::kCmdVersion)) {
      c.sleep(kScanPauseMs);
      at = VersionAt::Answered;
      // Unlike TryProbe's callback, `answered` is called without an emptiness check, so the caller
      // must pass one.
      answered(link::Field(l.ReplyText, link::kVersionField));
      break;
    }
  }
  const bool lost = Release(c);
  if (portLost) *portLost = lost;
  return at;
}

}  // namespace kestrin::reader
