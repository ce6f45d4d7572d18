// What a reader operation did at the reader, as a value: every operation (the
// scan, the reader information, the one-shot settings, reset, factory
// default, tag reading) returns one. Every front end takes its results and
// messages from here: the window's handlers show it, the command line makes
// its exit codes from it, the MQTT bridge its responses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/port.h"

namespace kestrin::reader {

enum class Status {
  Done,
  NoReader,       // no reader found: the scan found none, or none was found before (the gate)
  PortNotOpened,  // the port did not open: Outcome::openError says why
  NoAnswer,       // the reader did not answer
  ReplyWrong,     // the reader answered with a reply the operation cannot use
  Failed,         // the reader answered the probe, but the operation's own command failed
};

// "done", "no-reader", "port-not-opened", "no-answer", "reply-wrong", "failed".
const char* StatusWord(Status s);
// The status a word names, as StatusWord writes it; nothing for another word.
std::optional<Status> StatusOfWord(std::string_view word);

struct Outcome {
  Status status = Status::Done;
  link::OpenError openError;  // PortNotOpened: why
  bool portLost = false;      // the port went away while the operation held it
  // Where: the port number, the device it reached (or was to reach) and the
  // serial setting it was opened at (for a speed change: the old one).
  int port = 0;
  std::string device;
  std::string speed;
  // The value written (reader ID, gain level, address, frequency, channel,
  // RSSI level; the index of the serial setting) or read (the RSSI level).
  std::optional<int> value;
  // The exciter IDs written or read, as the panels show them.
  std::string exciter1, exciter2;
  // Scan and reader information: as the reader sent them.
  std::string id, serial, version;
  // The scan: a reader answered the probe (its ID and serial number are
  // set), whether or not it then told its version.
  bool answeredProbe = false;
  // The scan stored where it found the reader.
  bool saved = false;
  // The scan: the ports that did not open (a port number without a device
  // is left out), each once, in the order they were tried.
  std::vector<std::pair<int, link::OpenError>> skipped;

  bool ok() const { return status == Status::Done; }
};

}  // namespace kestrin::reader
