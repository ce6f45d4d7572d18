#include "reader/operations.h"

#include <cstdio>

#include "link/frame.h"
#include "link/protocol.h"

namespace kestrin::reader {

bool ProbeReader(link::Link& link) {
  return link.Transact(link::kCmdReaderInfo) && link.ReplyLength == link::kReaderInfoLength;
}

Outcome Where(const OpContext& c) {
  Outcome o;
  o.port = c.state.ScanCommNo;
  o.speed = c.state.ScanBaudRate;
  return o;
}

std::function<bool()> Always(bool on) {
  return [on] { return on; };
}

namespace {

// The port of a one-shot operation. While tag reading runs, the port is the
// reading's, also while it is lost and being tried again: the operation is
// refused without touching it, unless it is run on the reading's open port.
bool OpenOperationPort(OpContext& c, Outcome& o) {
  link::OpenError error{link::OpenError::InUse, {}, "tag reading holds the port"};
  if (c.onOpenPort) {
    if (c.link.portOpen()) {
      o.device = c.link.openedDevice();
      return true;
    }
    error = {link::OpenError::Missing, c.link.openedDevice(), "the port was lost"};
  } else if (!c.state.TagReading) {
    const Result<void> opened = c.link.OpenPort(c.state.ScanCommNo, c.state.ScanBaudRate);
    if (opened) {
      o.device = c.link.openedDevice();
      return true;
    }
    error = link::OpenErrorOf(opened.error());
  }
  o.status = Status::PortNotOpened;
  o.openError = error;
  o.device = error.device;
  c.told().portNotOpened(c.state.ScanCommNo, error);
  return false;
}

// Closes the port of a one-shot operation, or leaves the reading's open.
// True when the port went away meanwhile.
bool ReleaseOperationPort(OpContext& c) { return c.onOpenPort ? !c.link.portOpen() : c.link.ClosePort(); }

}  // namespace

Outcome RunExchange(OpContext& c, const Exchange& e, Outcome o) {
  if (!OpenOperationPort(c, o)) return o;
  // The furthest an attempt came tells the failure: no answer to the probe,
  // none to the command, or a reply the operation cannot use.
  o.status = Status::NoAnswer;
  for (int attempt = 0; attempt < e.tries && !o.ok(); ++attempt) {
    c.sleep(e.pauseMs);
    if (!ProbeReader(c.link)) continue;
    if (o.status == Status::NoAnswer) o.status = Status::Failed;
    c.sleep(e.pauseMs);
    if (!c.link.Transact(e.command(c.link))) continue;
    o.status = !e.check || e.check(c.link, o) ? Status::Done : Status::ReplyWrong;
  }
  o.portLost = ReleaseOperationPort(c);
  return o;
}

bool IsTwoDigits(const std::string& text) {
  return text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
}

Outcome SetReaderId(OpContext& c, const std::string& id) {
  Outcome o = Where(c);
  o.id = id;
  if (IsTwoDigits(id)) o.value = std::stoi(id);
  Exchange e;
  // The serial number comes from the probe of the same attempt.
  e.command = [id](link::Link& l) { return link::kCmdSetId + link::Field(l.ReplyText, link::kSerialField) + id; };
  return RunExchange(c, e, std::move(o));
}

Outcome SetReaderId(OpContext& c, int id) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", id);
  return SetReaderId(c, std::string(text));
}

Outcome SetSpeed(OpContext& c, int index) {
  Outcome o = Where(c);
  o.value = index;
  Exchange e;
  e.command = [index](link::Link&) { return link::SpeedCommand(index); };
  // Later operations open the port at the new speed; nothing is stored.
  e.check = [&c, index](link::Link&, Outcome&) {
    c.state.ScanBaudRateNo = index;
    c.state.ScanBaudRate = BaudSpecs[static_cast<size_t>(index)];
    return true;
  };
  o = RunExchange(c, e, std::move(o));
  // The reading's port follows the reader to its new setting.
  if (c.onOpenPort && o.ok() && c.link.portOpen()) {
    c.link.ClosePort();
    if (!c.link.OpenPort(c.state.ScanCommNo, c.state.ScanBaudRate)) o.portLost = true;
  }
  return o;
}

Outcome Reset(OpContext& c) {
  Outcome o = Where(c);
  if (!OpenOperationPort(c, o)) return o;
  c.sleep(kResetPauseMs);
  o.status = c.link.Transact(link::kCmdReset) ? Status::Done : Status::NoAnswer;
  o.portLost = ReleaseOperationPort(c);
  return o;
}

Outcome FactoryDefault(OpContext& c) {
  Exchange e;
  e.tries = kFactoryTries;
  e.command = [](link::Link&) { return std::string(link::kCmdFactory); };
  return RunExchange(c, e, Where(c));
}

}  // namespace kestrin::reader
