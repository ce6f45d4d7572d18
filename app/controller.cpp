/*
 * Maps each front-end control to the handler that runs it, all on the controller's one reader
 * context c_.
 */
#include "app/controller.h"

#include "reader/window_handlers.h"

namespace kestrin::app {

using namespace radio;

reader::ShownOutcome ReaderController::run(Ctl button) {
  // Every button runs on the same context c_. Read Card goes through the member tags_, so the tag
  // reader's state stays between clicks.
  switch (button) {
    case Ctl::btnScan: return reader::btnScanClick(c_);
    case Ctl::btnID: return reader::btnIDClick(c_);
    case Ctl::btnBaudRate: return reader::btnBaudRateClick(c_);
    case Ctl::btnReset: return reader::btnResetClick(c_);
    case Ctl::btnFactory: return reader::btnFactoryClick(c_);
    case Ctl::btnReadCard: return tags_.btnReadCardClick(c_);
    case Ctl::btnAddr: return btnAddrClick(c_);
    case Ctl::btnFreq: return btnFreqClick(c_);
    case Ctl::btnChannel: return btnChannelClick(c_);
    case Ctl::btnGain: return btnGainClick(c_);
    case Ctl::btnSetRSSI: return btnSetRSSIClick(c_);
    case Ctl::btnGetRSSI: return btnGetRSSIClick(c_);
    case Ctl::btnSetExciterID: return btnSetExciterIDClick(c_);
    case Ctl::btnGetExciterID: return btnGetExciterIDClick(c_);
    // A control without a button handler gives a default-constructed outcome, which the header
    // calls done.
    default: return {};
  }
}

void ReaderController::changed(Ctl bar) {
  // Each scroll-bar change calls its handler on c_ and returns nothing.
  switch (bar) {
    case Ctl::sbID: return reader::sbIDChange(c_);
    case Ctl::sbAddr: return sbAddrChange(c_);
    case Ctl::sbFreq: return sbFreqChange(c_);
    case Ctl::sbChannel: return sbChannelChange(c_);
    case Ctl::sbGainLevel: return sbGainLevelChange(c_);
    case Ctl::sbRSSI: return sbRSSIChange(c_);
    case Ctl::sbExciterID1: return sbExciterID1Change(c_);
    case Ctl::sbExciterID2: return sbExciterID2Change(c_);
    // Other controls are ignored.
    default: return;
  }
}

}  // namespace kestrin::app
