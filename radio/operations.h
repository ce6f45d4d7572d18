// Tag reading and the radio parameters as a library: each operation takes its
// inputs as parameters, tells its progress to OpContext (its events and, for
// the reading, its tag listener) and returns what happened. The window's
// handlers (radio/window_handlers.h), the command line and the MQTT bridge all call
// these.
#pragma once

#include <cstdint>
#include <string>

#include "reader/operations.h"

namespace kestrin::radio {

using reader::OpContext;
using reader::Outcome;

// The gain byte of a gain level 1..7.
uint8_t GainByte(int level);

// Register writes of a value 0..255.
Outcome WriteAddress(OpContext& c, int value);
Outcome WriteFrequency(OpContext& c, int value);
Outcome WriteChannel(OpContext& c, int value);
// The gain level 1..7, written as its gain byte.
Outcome WriteGain(OpContext& c, int level);

// The RSSI level 0..250; the level read is the outcome's value.
Outcome SetRssiLevel(OpContext& c, int level);
Outcome GetRssiLevel(OpContext& c);

// The two exciter IDs as four characters each (normally digits), and as
// numbers 0..9999; those read are the outcome's exciter1 and exciter2.
Outcome SetExciterIds(OpContext& c, const std::string& id1, const std::string& id2);
Outcome SetExciterIds(OpContext& c, int id1, int id2);
Outcome GetExciterIds(OpContext& c);

// How often a lost port is tried again while reading.
inline constexpr uint32_t kReopenIntervalMs = 1000;
// The wait between one poll's end and the next poll.
inline constexpr int kPollIntervalMs = 80;

// Continuous tag reading at the port in use, while state.TagReading stays
// set (the reading sets it; clearing it ends the reading at its next test).
// Tells OpContext::tags of every tag read, of its port lost (tried again
// about once a second) and back, and of its end. Returns: the port did not
// open (nothing else told); done; failed when it ended with its port lost.
// `started` (may be empty) runs once the port is open, before the first poll.
// `betweenPolls` (may be empty) runs after each wait between two polls while
// the port is open and not lost, with a context for one-shot operations on
// that port (onOpenPort): an operation it runs takes its turn there, and the
// polls go on after it on the port as it leaves it (a serial setting changed
// reopens it at the new one; a port it lost is tried again as any other).
using BetweenPolls = std::function<void(OpContext&)>;
Outcome ReadTags(OpContext& c, const std::function<void()>& started = {}, const BetweenPolls& betweenPolls = {});

}  // namespace kestrin::radio
