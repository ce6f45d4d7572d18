// Reader ID, serial speed, reset and factory default: the window's handlers.
#include "link/protocol.h"
#include "reader/operation.h"
#include "reader/reader_ops.h"

namespace kestrin::reader {

// The ID is sent as the panel shows it, unchecked; SetReaderId records a numeric value only when
// it is two digits.
Outcome btnIDClick(Context& c) {
  const std::string id = c.view.caption(Ctl::pnID);
  constexpr const OperationRows& rows = RowsOf(Ctl::btnID);
  return RunInWindow(c, {rows, Row(c, rows.name) + " = " + id, false, {},
                         [id](OpContext& ops) { return SetReaderId(ops, id); }, {}});
}

Outcome btnBaudRateClick(Context& c) {
  int index = c.view.selectedIndex(Ctl::cmbBaudRate);
  // No selection (-1), or an index past the list, falls back to the setting in use, so BaudSpecs
  // is never indexed out of range.
  if (index < 0 || index >= static_cast<int>(BaudSpecs.size())) index = c.state.ScanBaudRateNo;
  constexpr const OperationRows& rows = RowsOf(Ctl::btnBaudRate);
  return RunInWindow(c, {rows, Row(c, rows.name) + " = " + BaudSpecs[static_cast<size_t>(index)], false, {},
                         [index](OpContext& ops) { return SetSpeed(ops, index); }, {}});
}

Outcome btnResetClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnReset);
  // Reset goes in as the run function directly; it opens the port itself and sends its command
  // without a probe.
  return RunInWindow(c, {rows, Row(c, rows.name), false, {}, Reset, {}});
}

Outcome btnFactoryClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnFactory);
  // The window shows the factory values before the reader is asked.
  const auto preparation = [&c] {
    // Runs after the gate, so with no reader found these controls keep their values.
    c.view.setPosition(Ctl::sbAddr, link::kFactoryAddress);
    c.view.setPosition(Ctl::sbFreq, link::kFactoryFrequency);
    c.view.setPosition(Ctl::sbChannel, link::kFactoryChannel);
    c.view.setPosition(Ctl::sbID, link::kFactoryReaderId);
    c.view.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
  };
  return RunInWindow(c, {rows, Row(c, rows.name), false, preparation, FactoryDefault, {}});
}

}  // namespace kestrin::reader
