// The window's handlers of tag reading and the radio parameters: register
// writes (address, frequency, channel, gain), the RSSI level and the exciter
// IDs. Each reads its controls, calls the operation (radio/operations.h) and
// shows its progress and result.
#pragma once

#include "radio/operations.h"
#include "reader/window_context.h"
#include "reader/window_operation.h"

namespace kestrin::radio {

using reader::Context;
using reader::ShownOutcome;

// Continuous tag reading. The first click runs the whole reading inside its
// call; a click while reading only clears TagReading, and the loop winds up at
// its next test. The reading tells Context::tags of each tag read, of its port
// lost and back, and of its end. The click returns the reading's outcome:
// done; the port did not open; no reader found yet; failed when it ended
// with its port lost. A click that only stops a reading, or is ignored,
// returns done.
class TagReader {
 public:
  ShownOutcome btnReadCardClick(Context& c);
  bool running() const { return running_; }

 private:
  bool running_ = false;
};

void sbAddrChange(Context& c);
void sbFreqChange(Context& c);
void sbChannelChange(Context& c);
void sbGainLevelChange(Context& c);
ShownOutcome btnAddrClick(Context& c);
ShownOutcome btnFreqClick(Context& c);
ShownOutcome btnChannelClick(Context& c);
ShownOutcome btnGainClick(Context& c);

void sbRSSIChange(Context& c);
ShownOutcome btnSetRSSIClick(Context& c);
ShownOutcome btnGetRSSIClick(Context& c);

void sbExciterID1Change(Context& c);
void sbExciterID2Change(Context& c);
ShownOutcome btnSetExciterIDClick(Context& c);
ShownOutcome btnGetExciterIDClick(Context& c);

}  // namespace kestrin::radio
