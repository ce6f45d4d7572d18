// The window's handlers of tag reading and the radio parameters: register
// writes (address, frequency, channel, gain), the RSSI level and the exciter
// IDs. Each reads its controls, calls the operation (radio/operations.h) and
// shows its progress and result.
#pragma once

#include <cstdint>
#include <string>

#include "radio/operations.h"
#include "reader/context.h"
#include "reader/outcome.h"

namespace kestrin::radio {

using reader::Context;
using reader::Outcome;

// Continuous tag reading. The first click runs the whole reading inside its
// call; a click while reading only clears TagReading, and the loop winds up at
// its next test. The reading tells Context::tags of each tag read, of its port
// lost and back, and of its end. The click returns the reading's outcome:
// done; the port did not open; no reader found yet; failed when it ended
// with its port lost. A click that only stops a reading, or is ignored,
// returns done.
class TagReader {
 public:
  Outcome btnReadCardClick(Context& c);
  bool running() const { return running_; }

 private:
  bool running_ = false;
};

// The caption of pnCardID for a tag ID of eight hexadecimal characters.
std::string TagCaption(const std::string& rowText, const std::string& idChars);

void sbAddrChange(Context& c);
void sbFreqChange(Context& c);
void sbChannelChange(Context& c);
void sbGainLevelChange(Context& c);
Outcome btnAddrClick(Context& c);
Outcome btnFreqClick(Context& c);
Outcome btnChannelClick(Context& c);
Outcome btnGainClick(Context& c);

void sbRSSIChange(Context& c);
Outcome btnSetRSSIClick(Context& c);
Outcome btnGetRSSIClick(Context& c);

void sbExciterID1Change(Context& c);
void sbExciterID2Change(Context& c);
Outcome btnSetExciterIDClick(Context& c);
Outcome btnGetExciterIDClick(Context& c);

}  // namespace kestrin::radio
