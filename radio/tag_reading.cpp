// Continuous tag reading: polls for a tag while TagReading is set, paced by one
// serviced wait of 80 ms.
#include "link/frame.h"
#include "link/protocol.h"
#include "radio/operations.h"
#include "radio/reading_words.h"

namespace kestrin::radio {

namespace {

// The polls, until TagReading is cleared. The port is open at the start; at
// the end it may be lost.
void ReadLoop(OpContext& c, const BetweenPolls& betweenPolls) {
  SharedState& s = c.state;
  link::Link& l = c.link;
  bool lost = false;
  uint32_t lastReopen = 0;

  while (s.TagReading) {
    // One wait between polls; a front end with an event loop handles its
    // events as they arrive during it (the stop click and the paints of the
    // last tag among them), then once more whatever came at its very end.
    c.sleep(kPollIntervalMs);
    c.serviceEvents();
    if (!l.portOpen()) {
      // The device went away (adapter pulled). Keep the reading alive and
      // try the same port number again about once a second.
      const uint32_t now = l.clock().nowMs();
      if (!lost) {
        lost = true;
        lastReopen = now;
        if (c.tags) c.tags->portLost(s.ScanCommNo, PortNote(s.ScanCommNo, Tx::PortLostReading, s.LanguageIndex));
        continue;
      }
      if (now - lastReopen < kReopenIntervalMs) continue;
      lastReopen = now;
      if (!l.OpenPort(s.ScanCommNo, s.ScanBaudRate)) continue;
      lost = false;
      if (c.tags) c.tags->portBack(s.ScanCommNo);
    }
    if (betweenPolls) {
      OpContext onPort = c;
      onPort.onOpenPort = true;
      betweenPolls(onPort);
      // What ran may have ended the reading, or lost the port: the next turn
      // of the loop sees to it.
      if (!s.TagReading || !l.portOpen()) continue;
    }
    if (!l.Transact(link::kCmdTagRead) || l.ReplyLength != link::kTagReplyLength) continue;
    if (c.tags) c.tags->tagRead(link::Field(l.ReplyText, link::kTagField));
  }
}

}  // namespace

Outcome ReadTags(OpContext& c, const std::function<void()>& started, const BetweenPolls& betweenPolls) {
  SharedState& s = c.state;
  Outcome o = reader::Where(c);
  s.TagReading = true;
  if (const Result<void> opened = c.link.OpenPort(s.ScanCommNo, s.ScanBaudRate); !opened) {
    o.status = reader::Status::PortNotOpened;
    o.openError = link::OpenErrorOf(opened.error());
    o.device = o.openError.device;
    c.told().portNotOpened(s.ScanCommNo, o.openError);
    s.TagReading = false;
    return o;
  }
  o.device = c.link.openedDevice();
  if (started) started();
  ReadLoop(c, betweenPolls);
  // A reading that ends while its port is lost and has not come back ends
  // in failure.
  o.portLost = !c.link.portOpen();
  if (o.portLost) o.status = reader::Status::Failed;
  if (c.link.portOpen()) c.link.ClosePort();
  s.TagReading = false;
  if (c.tags) c.tags->readingEnded(o.portLost);
  return o;
}

}  // namespace kestrin::radio
