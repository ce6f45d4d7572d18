// Reader ID, serial speed, reset and factory default.
#include "link/frame.h"
#include "link/protocol.h"
#include "reader/operation.h"
#include "reader/operation_rows.h"
#include "reader/reader_ops.h"

namespace kestrin::reader {

Outcome btnIDClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnID);
  Operation op;
  op.nameMessage = Row(c, rows.name) + " = " + c.view.caption(Ctl::pnID);
  op.pauseMs = 100;
  op.tries = 3;
  // The serial number comes from the probe of the same attempt.
  op.command = [&c](Outcome& o) {
    const std::string id = c.view.caption(Ctl::pnID);
    if (IsTwoDigits(id)) o.value = std::stoi(id);
    o.id = id;
    return link::kCmdSetId + link::Field(c.link.ReplyText, link::kSerialField) + id;
  };
  op.okRow = rows.ok;
  op.errorRow = rows.error;
  return RunReaderOperation(c, op);
}

Outcome btnBaudRateClick(Context& c) {
  int index = c.view.selectedIndex(Ctl::cmbBaudRate);
  if (index < 0 || index >= static_cast<int>(BaudSpecs.size())) index = c.state.ScanBaudRateNo;
  const std::string spec = BaudSpecs[static_cast<size_t>(index)];
  constexpr const OperationRows& rows = RowsOf(Ctl::btnBaudRate);
  Operation op;
  op.nameMessage = Row(c, rows.name) + " = " + spec;
  op.pauseMs = 100;
  op.tries = 3;
  op.command = [index](Outcome& o) {
    o.value = index;
    return link::SpeedCommand(index);
  };
  // Later operations open the port at the new speed; nothing is stored.
  op.successAction = [&c, index, spec](Outcome&) {
    c.state.ScanBaudRateNo = index;
    c.state.ScanBaudRate = spec;
    return true;
  };
  op.okRow = rows.ok;
  op.errorRow = rows.error;
  return RunReaderOperation(c, op);
}

Outcome btnResetClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnReset);
  return RunSingleCommand(c, Row(c, rows.name), link::kCmdReset, rows.ok, rows.error);
}

Outcome btnFactoryClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnFactory);
  Operation op;
  op.preparation = [&c] {
    c.view.setPosition(Ctl::sbAddr, link::kFactoryAddress);
    c.view.setPosition(Ctl::sbFreq, link::kFactoryFrequency);
    c.view.setPosition(Ctl::sbChannel, link::kFactoryChannel);
    c.view.setPosition(Ctl::sbID, link::kFactoryReaderId);
    c.view.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
  };
  op.nameMessage = Row(c, rows.name);
  op.pauseMs = 100;
  op.tries = 2;
  op.command = [](Outcome&) { return std::string(link::kCmdFactory); };
  op.okRow = rows.ok;
  op.errorRow = rows.error;
  return RunReaderOperation(c, op);
}

}  // namespace kestrin::reader
