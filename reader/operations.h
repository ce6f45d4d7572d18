// The reader operations as a library: each takes its inputs as parameters,
// tells its progress to OpContext::events, and returns what happened. None
// knows a window; the window's handlers, the command line, the search of every
// port and the MQTT bridge all call these.
#pragma once

#include <functional>
#include <string>

#include "reader/operation_context.h"
#include "reader/outcome.h"

namespace kestrin::reader {

// The pauses and tries of a one-shot operation.
inline constexpr int kSettingPauseMs = 100;  // reader ID, speed, factory default, address, frequency, channel
inline constexpr int kRadioPauseMs = 200;    // gain, RSSI level, exciter IDs
inline constexpr int kOperationTries = 3;
inline constexpr int kFactoryTries = 2;
inline constexpr int kResetPauseMs = 50;

// One exchange of a one-shot operation: up to `tries` attempts of a pause,
// the probe, a pause and the command, until the reader answers the command
// (and `check`, when given, accepts the reply in the link's ReplyText).
struct Exchange {
  int pauseMs = kSettingPauseMs;
  int tries = kOperationTries;
  // Built in each attempt, after its probe: the probe's reply is in the
  // link's ReplyText (the serial number for the reader ID).
  std::function<std::string(link::Link&)> command;
  // Reads the reply into the outcome; false counts it as wrong.
  std::function<bool(link::Link&, Outcome&)> check;
};

// Opens the port in use (state.ScanCommNo at state.ScanBaudRate) for a
// one-shot operation, runs the exchange and closes the port. While tag
// reading holds the port the operation is refused without touching it, unless
// it is called on the reading's open port (OpContext::onOpenPort): then the
// exchange runs on it and leaves it open. The outcome carries where it ran;
// its status is the furthest an attempt came.
Outcome RunExchange(OpContext& c, const Exchange& e, Outcome o);

// The outcome's port and serial setting: those in use now.
Outcome Where(const OpContext& c);

// The reader-info reply to the probe: verified and exactly
// link::kReaderInfoLength bytes.
bool ProbeReader(link::Link& link);

struct ScanOptions {
  // Sweep the ports after the one in use; without it only the port in use
  // is asked (the reader information).
  bool sweep = true;
  // Asked before every serial setting of the sweep: true tries each port at
  // the setting in use only.
  std::function<bool()> lockSpeed;
};
// A lockSpeed that always answers `on`.
std::function<bool()> Always(bool on);

// Finds the reader: the port in use first, then the sweep; stores the find
// when a sweep step answers. The outcome carries the reader ID, serial number
// and version as received, and where the reader is; ReaderFound is set when
// its version was read. `o.serial` is set when the reader answered the probe,
// also when its version request then failed.
Outcome Scan(OpContext& c, const ScanOptions& options);
// The reader at the port in use: the scan without its sweep; also on the
// reading's open port.
Outcome ReaderInfo(OpContext& c);

// Sends `A01` with the reader's serial number and the two characters `id`
// (as the reader shows them: normally two digits).
Outcome SetReaderId(OpContext& c, const std::string& id);
Outcome SetReaderId(OpContext& c, int id);
// Changes the reader's serial setting to BaudSpecs[index]; on success later
// operations use it (nothing is stored). On an open port (onOpenPort) that
// succeeds, the port is closed and opened again at the new setting; when it
// does not open again it is left closed, as a port lost.
Outcome SetSpeed(OpContext& c, int index);
Outcome Reset(OpContext& c);
Outcome FactoryDefault(OpContext& c);

// True when the text is exactly two decimal digits.
bool IsTwoDigits(const std::string& text);

}  // namespace kestrin::reader
