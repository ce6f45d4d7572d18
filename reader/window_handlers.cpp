// The window's handlers of the reader operations: the scan and the reader
// information, reader ID, serial speed, reset and factory default.
#include "reader/window_handlers.h"

#include <cstdio>

#include "link/protocol.h"
#include "reader/open_failure.h"
#include "reader/window_operation.h"

namespace kestrin::reader {

namespace {

// " : #3", the port suffix of the scan's messages.
std::string PortSuffix(int port) { return " : #" + std::to_string(port); }

// The scan's progress as the window shows it.
class ScanShown : public OperationEvents {
 public:
  ScanShown(Context& c, OperationScope& scope) : c_(c), v_(c.view), scope_(scope) {}
  void trying(int, int index) override { v_.select(Ctl::cmbBaudRate, index); }
  void probing(int port) override { v_.setCaption(Ctl::pnMsg, Row(c_, 21) + PortSuffix(port)); }
  // Why ports were skipped, a port tried twice named twice; told only when
  // no reader was found.
  void portNotOpened(int port, const link::OpenError& e) override {
    if (e.kind == link::OpenError::NotMapped) return;
    if (!notes_.empty()) notes_ += "\n";
    notes_ += DescribeOpenFailure(port, e, c_.state.LanguageIndex);
  }
  void readerAnswered(const Outcome& o) override {
    v_.select(Ctl::cmbBaudRate, c_.state.ScanBaudRateNo);
    v_.setCaption(Ctl::pnSerial, Row(c_, 18) + " : " + o.serial);
    v_.setCaption(Ctl::pnID, o.id);
    // A reader ID that is not two digits is shown as received; the scroll
    // bar stays where it is.
    if (IsTwoDigits(o.id)) v_.setPosition(Ctl::sbID, std::stoi(o.id));
  }
  void versionRead(const Outcome& o) override {
    v_.setCaption(Ctl::pnVersion, Row(c_, 20) + " : " + o.version);
    v_.setCaption(Ctl::pnMsg, Row(c_, 22) + PortSuffix(c_.state.ScanCommNo) + ")");
    scope_.endBusy();
    v_.setColor(Ctl::shComm, Color::Yellow);
  }
  const std::string& notes() const { return notes_; }

 private:
  Context& c_;
  View& v_;
  OperationScope& scope_;
  std::string notes_;
};

// The result: the lamp, the message and the tone.
void ShowEnd(Context& c, OperationScope& scope, ShownOutcome& o) {
  View& v = c.view;
  if (o.ok()) {
    o.row = 22;
    v.beep(kToneSuccess);
    return;
  }
  if (o.answeredProbe) {
    o.row = 23;
    v.setCaption(Ctl::pnMsg, Row(c, 23) + PortSuffix(c.state.ScanCommNo) + ")");
  } else {
    o.row = 24;
    v.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
    v.setCaption(Ctl::pnMsg, Row(c, 24));
  }
  scope.endBusy();
  v.setColor(Ctl::shComm, Color::Red);
  v.beep(kToneFailure);
}

ShownOutcome ScanInWindow(Context& c, bool sweep) {
  View& v = c.view;
  OperationScope scope(c, OperationScope::Busy);
  v.setDetail(Ctl::pnMsg, {});
  v.setCaption(Ctl::pnMsg, Row(c, 17) + " ....");
  v.setCaption(Ctl::pnSerial, Row(c, 18) + " : ________");
  v.setCaption(Ctl::pnVersion, Row(c, 20) + " : __.__-__");
  v.setCaption(Ctl::pnID, "__");
  c.serviceEvents();

  ScanShown shown(c, scope);
  OpContext ops = c.ops(&shown);
  // The box beside the speed list is looked at before every setting.
  ShownOutcome o{Scan(ops, {sweep, [&v] { return v.checked(Ctl::chkLock); }}), 0};
  ShowEnd(c, scope, o);
  v.setDetail(Ctl::pnMsg, c.state.ReaderFound ? std::string() : shown.notes());
  return o;
}

}  // namespace

void sbIDChange(Context& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", c.view.position(Ctl::sbID));
  c.view.setCaption(Ctl::pnID, buf);
}

ShownOutcome btnScanClick(Context& c) { return ScanInWindow(c, true); }

ShownOutcome ReaderInfoClick(Context& c) { return ScanInWindow(c, false); }

ShownOutcome btnIDClick(Context& c) {
  const std::string id = c.view.caption(Ctl::pnID);
  constexpr const OperationRows& rows = RowsOf(Ctl::btnID);
  return RunInWindow(c, {rows, Row(c, rows.name) + " = " + id, false, {},
                         [id](OpContext& ops) { return SetReaderId(ops, id); }, {}});
}

ShownOutcome btnBaudRateClick(Context& c) {
  int index = c.view.selectedIndex(Ctl::cmbBaudRate);
  if (index < 0 || index >= static_cast<int>(BaudSpecs.size())) index = c.state.ScanBaudRateNo;
  constexpr const OperationRows& rows = RowsOf(Ctl::btnBaudRate);
  return RunInWindow(c, {rows, Row(c, rows.name) + " = " + BaudSpecs[static_cast<size_t>(index)], false, {},
                         [index](OpContext& ops) { return SetSpeed(ops, index); }, {}});
}

ShownOutcome btnResetClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnReset);
  return RunInWindow(c, {rows, Row(c, rows.name), false, {}, Reset, {}});
}

ShownOutcome btnFactoryClick(Context& c) {
  constexpr const OperationRows& rows = RowsOf(Ctl::btnFactory);
  // The window shows the factory values before the reader is asked.
  const auto preparation = [&c] {
    c.view.setPosition(Ctl::sbAddr, link::kFactoryAddress);
    c.view.setPosition(Ctl::sbFreq, link::kFactoryFrequency);
    c.view.setPosition(Ctl::sbChannel, link::kFactoryChannel);
    c.view.setPosition(Ctl::sbID, link::kFactoryReaderId);
    c.view.select(Ctl::cmbBaudRate, kDefaultBaudRateNo);
  };
  return RunInWindow(c, {rows, Row(c, rows.name), false, preparation, FactoryDefault, {}});
}

}  // namespace kestrin::reader
