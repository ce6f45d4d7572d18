// Tag reading and the radio parameters: register writes (address, frequency,
// channel, gain), the RSSI level and the exciter IDs.
#pragma once

#include <cstdint>
#include <string>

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

  // How often a lost port is tried again while reading.
  static constexpr uint32_t kReopenIntervalMs = 1000;
  // The wait between one poll's end and the next poll.
  static constexpr int kPollIntervalMs = 80;

 private:
  void readLoop(Context& c);
  bool running_ = false;
};

// The caption of pnCardID for a tag ID of eight hexadecimal characters.
std::string TagCaption(const std::string& rowText, const std::string& idChars);

// The gain byte of a gain level 1..7.
uint8_t GainByte(int level);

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
