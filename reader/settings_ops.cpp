// Reader ID, serial speed, reset and factory default.
#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operation.h"
#include "reader/reader_ops.h"

namespace kestrin::reader {

void btnIDClick(Context& c) {
  Operation op;
  op.nameMessage = Row(c, 25) + " = " + c.view.caption(Ctl::pnID);
  op.pauseMs = 100;
  op.tries = 3;
  // The serial number comes from the probe of the same attempt.
  op.command = [&c] {
    return link::kCmdSetId + link::Field(c.link.ReplyText, link::kSerialField) + c.view.caption(Ctl::pnID);
  };
  op.okRow = 26;
  op.errorRow = 27;
  RunReaderOperation(c, op);
}

void btnBaudRateClick(Context& c) {
  int index = c.view.selectedIndex(Ctl::cmbBaudRate);
  if (index < 0 || index >= static_cast<int>(BaudSpecs.size())) index = c.state.ScanBaudRateNo;
  const std::string spec = BaudSpecs[static_cast<size_t>(index)];
  Operation op;
  op.nameMessage = Row(c, 31) + " = " + spec;
  op.pauseMs = 100;
  op.tries = 3;
  op.command = [index] { return link::SpeedCommand(index); };
  // Later operations open the port at the new speed; nothing is stored.
  op.successAction = [&c, index, spec] {
    c.state.ScanBaudRateNo = index;
    c.state.ScanBaudRate = spec;
    return true;
  };
  op.okRow = 32;
  op.errorRow = 33;
  RunReaderOperation(c, op);
}

void btnResetClick(Context& c) { RunSingleCommand(c, Row(c, 64), link::kCmdReset, 65, 66); }

void btnFactoryClick(Context& c) {
  Operation op;
  op.preparation = [&c] {
    c.view.setPosition(Ctl::sbAddr, link::kFactoryAddress);
    c.view.setPosition(Ctl::sbFreq, link::kFactoryFrequency);
    c.view.setPosition(Ctl::sbChannel, link::kFactoryChannel);
    c.view.setPosition(Ctl::sbID, link::kFactoryReaderId);
    c.view.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
  };
  op.nameMessage = Row(c, 37);
  op.pauseMs = 100;
  op.tries = 2;
  op.command = [] { return std::string(link::kCmdFactory); };
  op.okRow = 38;
  op.errorRow = 39;
  RunReaderOperation(c, op);
}

}  // namespace kestrin::reader
