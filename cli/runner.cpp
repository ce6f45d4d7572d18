#include "cli/runner.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

#include "app/frontend.h"
#include "cli/headless_view.h"
#include "cli/tag_record.h"
#include "cli/text.h"
#include "cli/trace.h"
#include "core/ini_settings_store.h"
#include "i18n/catalogue.h"
#include "link/port_details.h"
#include "reader/reader_ops.h"

namespace kestrin::cli {

namespace {

// The settings store as the command line uses it: the window's file, written
// only by a scan that may store its find. A one-shot command reads the [Ports]
// group once; a reading, which may run for days, reads it at every opening as
// the window does.
class CliStore : public SettingsStore {
 public:
  CliStore(SettingsStore& file, bool save, bool portsOnce) : file_(file), save_(save), portsOnce_(portsOnce) {}
  void LoadSettings(SharedState& s) override { file_.LoadSettings(s); }
  void SaveScanSettings(const SharedState& s) override {
    if (save_) file_.SaveScanSettings(s);
  }
  void SaveLanguage(const SharedState&) override {}
  link::PortsGroup LoadPorts() override {
    if (!portsOnce_) return file_.LoadPorts();
    if (!ports_) ports_ = file_.LoadPorts();
    return *ports_;
  }

 private:
  SettingsStore& file_;
  bool save_;
  bool portsOnce_;
  std::optional<link::PortsGroup> ports_;
};

void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Err(const std::string& text) {
  const std::string line = "kestrin: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string English(int row) { return Msg(row, 0); }

// The one-shot operations: the window's button, the bars it reads (set from
// the command's values), and the catalogue row its success shows.
struct OneShot {
  const char* command;
  Ctl button;
  std::vector<Ctl> bars;
  int okRow;
};
const OneShot kOneShots[] = {
    {"set id", Ctl::btnID, {Ctl::sbID}, 26},
    {"set speed", Ctl::btnBaudRate, {}, 32},
    {"set gain", Ctl::btnGain, {Ctl::sbGainLevel}, 53},
    {"set address", Ctl::btnAddr, {Ctl::sbAddr}, 56},
    {"set frequency", Ctl::btnFreq, {Ctl::sbFreq}, 59},
    {"set channel", Ctl::btnChannel, {Ctl::sbChannel}, 62},
    {"set rssi", Ctl::btnSetRSSI, {Ctl::sbRSSI}, 68},
    {"set exciter", Ctl::btnSetExciterID, {Ctl::sbExciterID1, Ctl::sbExciterID2}, 44},
    {"get rssi", Ctl::btnGetRSSI, {}, 71},
    {"get exciter", Ctl::btnGetExciterID, {}, 47},
    {"reset", Ctl::btnReset, {}, 65},
    {"factory", Ctl::btnFactory, {}, 38},
};

// SIGINT and SIGTERM while reading: the handler writes to a pipe that the
// reading's event servicing watches.
int gSignalPipe[2] = {-1, -1};
extern "C" void OnStopSignal(int) {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

class Session : TagListener {
 public:
  explicit Session(const Request& r)
      : r_(r),
        file_(r.config),
        store_(file_, r.command == "scan" && !r.noSave && !r.device, r.command != "read") {}

  int run();

 private:
  int oneShot(const OneShot& op);
  int scan();
  int info();
  int read();
  int ports();

  void tagRead(const std::string& tagChars) override;

  // The port in use and what a JSON result always carries.
  QJsonObject base(bool ok) const;
  std::string device() const;
  // The exit code of a failed operation, with the reason told.
  int failure(const std::string& what, QJsonObject result);
  void result(const QJsonObject& json, const std::string& text) const;
  void note(const std::string& text) const {
    if (!r_.quiet) Err(text);
  }
  // Moves a bar as the operator does; the change handler runs even when the
  // bar already stands there, so its panel shows the value.
  void moveBar(Ctl bar, int value);

  const Request& r_;
  IniSettingsStore file_;
  CliStore store_;
  SharedState state_;
  HeadlessView view_;
  std::unique_ptr<app::Frontend> frontend_;
  std::unique_ptr<TracePrinter> trace_;

  // Reading.
  std::unique_ptr<TagRecorder> recorder_;
  long long records_ = 0;
  bool headerDone_ = false;
  bool lost_ = false;
  bool reading_ = false;
  std::unique_ptr<mqtt::Bridge> bridge_;  // read --mqtt
  std::string shownDetail_;
};

std::string Session::device() const {
  if (!frontend_) return {};
  return frontend_->portMap().device(state_.ScanCommNo).value_or(std::string());
}

QJsonObject Session::base(bool ok) const {
  return {{"ok", ok},
          {"command", QString::fromStdString(r_.command)},
          {"port", state_.ScanCommNo},
          {"device", QString::fromStdString(PrintableText(device()))},
          {"speed", QString::fromStdString(state_.ScanBaudRate)}};
}

void Session::result(const QJsonObject& json, const std::string& text) const {
  if (r_.json) {
    Out(QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString() + "\n");
  } else if (!text.empty()) {
    Out(text);
  }
}

int Session::failure(const std::string& what, QJsonObject json) {
  const link::OpenError& open = frontend_->link().lastOpenError();
  int code = kFailed;
  std::string reason = what;
  if (open.kind != link::OpenError::None) {
    code = kPortClosed;
    reason = reader::DescribeOpenFailure(state_.ScanCommNo, open);
  } else if (!view_.detail(Ctl::pnMsg).empty()) {
    reason += " — " + view_.detail(Ctl::pnMsg);
  }
  Err(PrintableText(reason));
  json["ok"] = false;
  json["error"] = QString::fromStdString(PrintableText(reason));
  if (r_.json) result(json, {});
  return code;
}

void Session::moveBar(Ctl bar, int value) {
  if (view_.position(bar) == value) {
    frontend_->changed(bar);
  } else {
    view_.setPosition(bar, value);
  }
}

int Session::run() {
  if (r_.command == "ports") return ports();

  store_.LoadSettings(state_);
  state_.LanguageIndex = 0;  // messages for a person in English; nothing stored
  if (r_.port) state_.ScanCommNo = *r_.port;
  if (r_.speed) {
    state_.ScanBaudRateNo = *r_.speed;
    state_.ScanBaudRate = BaudSpecs[static_cast<size_t>(*r_.speed)];
  }
  app::Frontend::Parts parts;
  if (r_.device) {
    // The device takes the place of the port number in use (COM1 when none).
    if (state_.ScanCommNo <= 0) state_.ScanCommNo = 1;
    parts.map = std::make_unique<link::FixedPortMap>(std::map<int, std::string>{{state_.ScanCommNo, *r_.device}});
  }
  view_.select(Ctl::cmbBaudRate, state_.ScanBaudRateNo);
  frontend_ = std::make_unique<app::Frontend>(view_, state_, store_, std::move(parts));
  view_.onChanged = [this](Ctl bar) { frontend_->changed(bar); };
  if (r_.trace) {
    trace_ = std::make_unique<TracePrinter>(stderr, WallMsNow());
    frontend_->link().setTrafficObserver(trace_.get());
  }

  if (r_.command == "scan") return scan();
  if (state_.ScanCommNo <= 0) {
    Err("no port in use: give --port N or --device PATH, or run 'kestrin scan' first");
    if (r_.json) result({{"ok", false}, {"command", QString::fromStdString(r_.command)},
                         {"error", "no port in use"}}, {});
    return kPortClosed;
  }
  // A one-shot command goes to the reader where the caller says it is.
  state_.ReaderFound = true;
  if (r_.command == "info") return info();
  if (r_.command == "read") return read();
  for (const OneShot& op : kOneShots)
    if (r_.command == op.command) return oneShot(op);
  Err("unknown command");
  return kUsage;
}

int Session::oneShot(const OneShot& op) {
  for (size_t i = 0; i < op.bars.size(); ++i) moveBar(op.bars[i], r_.values.at(i));
  if (op.button == Ctl::btnBaudRate) view_.select(Ctl::cmbBaudRate, r_.values.at(0));
  const SharedState before = state_;
  frontend_->click(op.button);

  const std::string message = view_.caption(Ctl::pnMsg);
  QJsonObject json = base(message == English(op.okRow));
  const std::string cmd = r_.command;
  if (cmd == "set id" || cmd == "set gain" || cmd == "set address" || cmd == "set frequency" ||
      cmd == "set channel" || cmd == "set rssi") {
    json["value"] = r_.values.at(0);
  } else if (cmd == "set speed") {
    json["speed"] = QString::fromStdString(before.ScanBaudRate);
    json["value"] = BaudSpecs[static_cast<size_t>(r_.values.at(0))];
  } else if (cmd == "set exciter") {
    json["exciter1"] = r_.values.at(0);
    json["exciter2"] = r_.values.at(1);
  }
  if (message != English(op.okRow)) return failure(message, json);

  std::string text = Printable(message) + "\n";
  if (cmd == "get rssi") {
    const int level = view_.position(Ctl::sbRSSI);
    json["rssi"] = level;
    text = std::to_string(level) + "\n";
  } else if (cmd == "get exciter") {
    const std::string id1 = Printable(view_.caption(Ctl::pnExciterID1));
    const std::string id2 = Printable(view_.caption(Ctl::pnExciterID2));
    json["exciter1"] = QString::fromStdString(id1);
    json["exciter2"] = QString::fromStdString(id2);
    text = id1 + " " + id2 + "\n";
  } else if (cmd == "set speed") {
    note("the reader now talks at " + state_.ScanBaudRate + "; the settings still hold " + before.ScanBaudRate +
         " (use --speed, or run 'kestrin scan')");
  }
  result(json, text);
  return kDone;
}

int Session::info() {
  reader::ReaderInfoClick(frontend_->context());
  if (!state_.ReaderFound) return failure(view_.caption(Ctl::pnMsg), base(false));
  const reader::ReaderIdentity id = reader::ShownIdentity(frontend_->context());
  QJsonObject json = base(true);
  json["id"] = QString::fromStdString(Printable(id.id));
  json["serial"] = QString::fromStdString(Printable(id.serial));
  json["version"] = QString::fromStdString(Printable(id.version));
  result(json, "id " + Printable(id.id) + "\nserial " + Printable(id.serial) + "\nversion " +
                   Printable(id.version) + "\n");
  return kDone;
}

int Session::scan() {
  // --speed: that one setting only, as the window's box beside the speed list.
  view_.setChecked(r_.speed.has_value());
  frontend_->click(Ctl::btnScan);
  const std::string message = view_.caption(Ctl::pnMsg);
  if (!state_.ReaderFound) {
    const bool answered = message.rfind(English(23), 0) == 0;
    QJsonObject json = base(false);
    std::string reason = message;
    if (!view_.detail(Ctl::pnMsg).empty()) reason += "\n" + view_.detail(Ctl::pnMsg);
    Err(Printable(message));
    if (!view_.detail(Ctl::pnMsg).empty()) Err(PrintableText(view_.detail(Ctl::pnMsg)));
    json["error"] = QString::fromStdString(PrintableText(reason));
    if (!answered) json.remove("port");
    if (r_.json) result(json, {});
    return answered ? kFailed : kNotFound;
  }
  const reader::ReaderIdentity id = reader::ShownIdentity(frontend_->context());
  QJsonObject json = base(true);
  json["id"] = QString::fromStdString(Printable(id.id));
  json["serial"] = QString::fromStdString(Printable(id.serial));
  json["version"] = QString::fromStdString(Printable(id.version));
  json["saved"] = !r_.noSave && !r_.device;
  result(json, "port COM" + std::to_string(state_.ScanCommNo) + " " + PrintableText(device()) + "\nspeed " +
                   state_.ScanBaudRate + "\nid " + Printable(id.id) + "\nserial " + Printable(id.serial) +
                   "\nversion " + Printable(id.version) + "\n");
  return kDone;
}

void Session::tagRead(const std::string& tagChars) {
  const TagRead record = recorder_->record(tagChars);
  if (r_.unique && record.count > 1) return;
  if (r_.format == TagFormat::Csv && !headerDone_) Out(std::string(kTagCsvHeader) + "\n");
  headerDone_ = true;
  if (bridge_) bridge_->read(TagJson(record));
  const std::string line = FormatTag(r_.format, record) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    state_.TagReading = false;  // nobody reads any more
  ++records_;
  if (r_.count && records_ >= *r_.count) state_.TagReading = false;
}

int Session::read() {
  recorder_ = std::make_unique<TagRecorder>(state_.ScanCommNo);
  frontend_->context().tags = this;
  // The reading's notices (the port lost, not back at the end) go to the
  // person once each; the cleared notice means the port is open again.
  view_.onDetail = [this](Ctl c, const std::string& text) {
    if (c != Ctl::pnMsg || !reading_) return;
    if (text.empty()) {
      if (lost_) note("COM" + std::to_string(state_.ScanCommNo) + ": open again; reading resumes");
      if (lost_ && bridge_) bridge_->portBack();
      lost_ = false;
      shownDetail_.clear();
      return;
    }
    std::string fresh = text.rfind(shownDetail_, 0) == 0 ? text.substr(shownDetail_.size()) : text;
    while (!fresh.empty() && fresh.front() == '\n') fresh.erase(0, 1);
    shownDetail_ = text;
    if (!lost_ && bridge_) bridge_->portLost();
    lost_ = true;
    if (!fresh.empty()) note(PrintableText(fresh));
  };

  if (r_.broker) {
    // The topics name the reader by its serial number: ask for it first.
    reader::ReaderInfoClick(frontend_->context());
    if (!state_.ReaderFound) return failure(view_.caption(Ctl::pnMsg), base(false));
    const reader::ReaderIdentity id = reader::ShownIdentity(frontend_->context());
    // The serial number as the reader sent it: the bridge makes it safe for topics and JSON.
    bridge_ = std::make_unique<mqtt::Bridge>(*r_.broker, r_.mqtt, QString::fromLatin1(id.serial),
                                             [](const QString& text) { Err(PrintableText(text.toStdString())); });
    const mqtt::ReaderStatus status{state_.ScanCommNo, QString::fromStdString(Printable(device())),
                                    QString::fromStdString(state_.ScanBaudRate),
                                    QString::fromStdString(Printable(id.version))};
    if (!bridge_->start(status)) return kPortClosed;  // the broker refused the login: said already
  }

  // Every way of stopping clears TagReading; the reading winds up at its next
  // test and closes the port.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<QSocketNotifier> stopNotifier;
  std::string stoppedBy = "stopped";
  if (::pipe(gSignalPipe) == 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [this, &stoppedBy] {
      char b;
      [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &b, 1);
      stoppedBy = "stopped by a signal";
      state_.TagReading = false;
    });
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESETHAND;  // a second signal ends the program at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  QTimer duration;
  if (r_.durationS) {
    duration.setSingleShot(true);
    duration.setTimerType(Qt::PreciseTimer);
    QObject::connect(&duration, &QTimer::timeout, [this, &stoppedBy] {
      stoppedBy = "time is up";
      state_.TagReading = false;
    });
    duration.start(static_cast<int>(std::min(*r_.durationS * 1000.0, 2.0e9)));
  }

  if (bridge_) {
    QObject::connect(bridge_.get(), &mqtt::Bridge::mustStop, [this, &stoppedBy] {
      stoppedBy = "the MQTT broker refused the login";
      state_.TagReading = false;
    });
  }

  const int64_t begun = WallMsNow();
  reading_ = true;
  frontend_->click(Ctl::btnReadCard);
  reading_ = false;
  if (r_.count && records_ >= *r_.count) stoppedBy = "count reached";
  const link::OpenError& open = frontend_->link().lastOpenError();
  // The reading did not start: the port did not open (the window's "Open COM" error).
  if (recorder_->reads() == 0 && open.kind != link::OpenError::None && view_.caption(Ctl::pnMsg).rfind(English(15), 0) == 0) {
    Err(PrintableText(reader::DescribeOpenFailure(state_.ScanCommNo, open)));
    return kPortClosed;
  }
  if (r_.format == TagFormat::Csv && !headerDone_) Out(std::string(kTagCsvHeader) + "\n");
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(WallMsNow() - begun) / 1000.0);
  const std::string summary = std::to_string(recorder_->reads()) + " reads, " + std::to_string(recorder_->tags()) +
                              " tags, " + seconds + " s on COM" + std::to_string(state_.ScanCommNo) + " (" +
                              stoppedBy + "); port closed";
  if (r_.format == TagFormat::Text) {
    if (!r_.quiet) Out(summary + "\n");
  } else {
    note(summary);
  }
  if (bridge_) bridge_->finish();  // the drain, the offline status and its summary
  return bridge_ && bridge_->loginRefused() ? kPortClosed : kDone;
}

int Session::ports() {
  link::SystemPortMap map([this] { return file_.LoadPorts(); });
  const std::vector<link::PortDetails> list = link::ListPorts(map);
  QJsonArray array;
  std::string text;
  for (const link::PortDetails& p : list) {
    QJsonObject o{{"port", p.number},
                  {"device", QString::fromStdString(PrintableText(p.device))},
                  {"state", link::StateWord(p.state)}};
    auto add = [&o](const char* key, const std::string& value) {
      if (!value.empty()) o[key] = QString::fromStdString(PrintableText(value));
    };
    add("description", p.description);
    add("manufacturer", p.manufacturer);
    add("usb", p.usbId);
    add("serial", p.serialNumber);
    add("by_id", p.byId);
    add("reason", p.reason);
    array.append(o);
    std::string line = "COM" + std::to_string(p.number) + "\t" + PrintableText(p.device) + "\t" + link::StateWord(p.state);
    for (const std::string* s : {&p.description, &p.manufacturer, &p.usbId, &p.serialNumber, &p.byId})
      if (!s->empty()) line += "\t" + PrintableText(*s);
    if (p.state == link::PortDetails::Denied)
      line += "\t(add your user to the dialout group: sudo usermod -aG dialout $USER)";
    text += line + "\n";
  }
  if (!map.lastError().empty()) note(PrintableText(map.lastError()));
  QJsonObject json{{"ok", true}, {"command", "ports"}, {"ports", array}};
  result(json, text);
  return kDone;
}

}  // namespace

int Run(const Request& request) {
  Session session(request);
  return session.run();
}

}  // namespace kestrin::cli
