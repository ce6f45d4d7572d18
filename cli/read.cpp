// read: continuous tag reading, one record per read on standard output (with
// --events one per arrive and leave of a tag), optionally published to an
// MQTT broker, until --count, --duration, SIGINT, SIGTERM or the consumer
// going away.
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include "cli/record_writer.h"
#include "cli/session.h"
#include "cli/tag_record.h"
#include "cli/text.h"
#include "i18n/companion_texts.h"
#include "presence/presence.h"
#include "app/reader_refind.h"
#include "core/tag_listener.h"
#include "radio/operations.h"

namespace kestrin::cli {

namespace {

// SIGINT and SIGTERM while reading: the handler writes to a pipe that the
// reading's event servicing watches.
int gSignalPipe[2] = {-1, -1};
extern "C" void OnStopSignal(int) {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

// A reader that did not answer at the serial setting in use (`info`) may have
// been changed to another (by a request through the bridge, say) or be back
// at its default (switched off and on): its device's twelve settings are
// swept, with the link's port closed, and the reading takes the one it
// answers at. True when it answers at one.
bool FollowReaderToItsSetting(Session& s, reader::OpContext& ops, const reader::Outcome& info) {
  SharedState& state = s.state();
  const Result<std::string> device = s.line().portMap().device(state.ScanCommNo);
  if (!device) return false;
  const app::Refind found = app::FindReaderAgain(ops, {state.ScanCommNo, *device}, state.ScanBaudRateNo);
  if (!found.found()) return false;
  const std::string before = state.ScanBaudRate;
  state.ScanBaudRateNo = found.index();
  state.ScanBaudRate = BaudSpecs[static_cast<size_t>(found.index())];
  if (state.ScanBaudRate != before)
    s.output().note("the reader on " + s.output().where(info) + " did not answer at " + before + "; it answers at " +
                    state.ScanBaudRate + ", and the reading goes on at that setting");
  return true;
}

bool Silent(const reader::Outcome& info) {
  return !info.ok() && info.status == reader::Status::NoAnswer && !info.answeredProbe;
}

// The reader's information, for the bridge's topics, at whatever setting it
// answers.
reader::Outcome AskSerialNumber(Session& s) {
  reader::OpContext ops = s.ops();
  const reader::Outcome info = reader::ReaderInfo(ops);
  if (!Silent(info) || !FollowReaderToItsSetting(s, ops, info)) return info;
  return reader::ReaderInfo(ops);
}

// The reader asked on the reading's open port whether it answers; when it
// does not, sought at the other settings (the port closed for the sweep and
// opened again at the setting found, or at the one in use).
bool ReaderAnswers(Session& s, reader::OpContext& onPort) {
  const reader::Outcome info = reader::ReaderInfo(onPort);
  if (!Silent(info)) return info.status != reader::Status::NoAnswer;
  link::Link& link = onPort.link;
  link.ClosePort();
  const bool found = FollowReaderToItsSetting(s, onPort, info);
  static_cast<void>(link.OpenPort(s.state().ScanCommNo, s.state().ScanBaudRate));  // not opened: the reading finds its port lost
  return found;
}

// The reading's events, turned into records, messages and MQTT states.
class Reading : public TagListener {
 public:
  Reading(Session& s, mqtt::Bridge* bridge)
      : s_(s),
        r_(s.request()),
        out_(s.output()),
        bridge_(bridge),
        recorder_(r_.device ? std::nullopt : std::optional<int>(s.state().ScanCommNo)),
        writer_(STDOUT_FILENO, [this] { stop(writer_.state() == RecordWriter::Closed ? "output closed" : "output failed"); }),
        engine_({static_cast<int64_t>(r_.absentAfterS * 1000.0 + 0.5), r_.minReads, presence::kDefaultMaxTags}) {
    steady_.start();
    if (r_.events) {
      // Leaves are decided between reads too: a few times a second.
      QObject::connect(&tick_, &QTimer::timeout, [this] { advance(); });
      tick_.start(kTickMs);
    }
    // The bridge publishes this engine's visits and keeps its present set
    // across runs.
    if (bridge_ && r_.events) bridge_->followVisits(&engine_, begunWall_, steady_.elapsed());
  }
  ~Reading() override {
    if (bridge_) bridge_->endVisits();
  }

  void tagRead(const std::string& tagChars) override {
    lastAnswerMs_ = steady_.elapsed();
    const TagRead record = recorder_.record(tagChars);
    if (bridge_) {
      if (!r_.unique || record.count == 1) bridge_->read(TagJson(record));
    }
    if (r_.events) {
      engine_.read(tagChars, steady_.elapsed(), &events_);
      emitEvents();
      return;
    }
    if (r_.unique && record.count > 1) return;
    header();
    writer_.write(FormatTag(r_.format, record) + "\n");
    counted();
  }
  void portLost(int port, const std::string&) override {
    out_.note(PrintableText(Text(Tx::PortLostReading, 0).arg(QString::fromStdString(out_.place(port))).toStdString()));
    if (bridge_) bridge_->portLost();
    // A stream the tool cannot see is no absence.
    engine_.streamLost(steady_.elapsed());
  }
  void portBack(int port) override {
    out_.note(out_.place(port) + ": open again; reading resumes");
    checkDue_ = true;  // the reader may be back at another setting
    engine_.streamBack(steady_.elapsed());
  }

  // Between two polls, on the reading's open port: once its port came back,
  // and with the bridge when no poll was answered for kQuietCheckMs (a
  // reader without tags answers none), the reader is asked whether it
  // answers; the bridge's status says so.
  void betweenPolls(reader::OpContext& onPort) {
    const qint64 now = steady_.elapsed();
    const bool quiet = bridge_ && now - std::max(lastAnswerMs_, lastCheckMs_) >= kQuietCheckMs;
    if (!checkDue_ && !quiet) return;
    checkDue_ = false;
    lastCheckMs_ = now;
    const bool answers = ReaderAnswers(s_, onPort);
    if (bridge_) bridge_->readerChecked(answers, QString::fromStdString(s_.state().ScanBaudRate));
  }
  void readingEnded(bool portLost) override {
    if (portLost)
      out_.note(PrintableText(
          Text(Tx::PortLostGone, 0).arg(QString::fromStdString(out_.place(s_.state().ScanCommNo))).toStdString()));
  }

  // Every way of stopping clears TagReading; the reading winds up at its next
  // test and closes the port. The first reason given is the one told.
  void stop(const char* why) {
    if (stoppedBy_.empty()) stoppedBy_ = why;
    s_.state().TagReading = false;
  }

  void header() {
    if (r_.format == TagFormat::Csv && !headerDone_)
      writer_.write(std::string(r_.events ? kEventCsvHeader : kTagCsvHeader) + "\n");
    headerDone_ = true;
  }
  const std::string& stoppedBy() const { return stoppedBy_; }
  RecordWriter& writer() { return writer_; }
  const TagRecorder& recorder() const { return recorder_; }
  // The end of the reading: the tags still present get no leave (they have
  // not left); the summary counts them.
  void end() { tick_.stop(); }
  long long arrives() const { return arrives_; }
  long long leaves() const { return leaves_; }
  size_t stillPresent() const { return engine_.presentCount(); }

 private:
  static constexpr int kTickMs = 200;
  static constexpr qint64 kQuietCheckMs = 5000;

  void advance() {
    if (!s_.state().TagReading) return;
    engine_.advance(steady_.elapsed(), &events_);
    emitEvents();
  }
  // Engine times are ms on the steady clock since the reading's start; they
  // are written as wall times, the way the reads' times are.
  int64_t wallOf(int64_t steadyMs) const { return begunWall_ + steadyMs; }
  void emitEvents() {
    for (const presence::Event& e : events_) {
      if (!s_.state().TagReading) break;  // --count reached: nothing after it
      const bool leave = e.kind == presence::Event::Kind::Leave;
      (leave ? leaves_ : arrives_) += 1;
      const TagEvent event{leave, wallOf(e.time), recorder_.port(), e.visit.tag, wallOf(e.visit.first),
                           wallOf(e.visit.last), e.visit.reads};
      header();
      writer_.write(FormatEvent(r_.format, event) + "\n");
      if (bridge_) bridge_->visit(e, EventJson(event));
      counted();
    }
    events_.clear();
  }
  void counted() {
    ++records_;
    if (r_.count && records_ >= *r_.count) stop("count reached");
  }

  Session& s_;
  const Request& r_;
  const Output& out_;
  mqtt::Bridge* bridge_;
  TagRecorder recorder_;
  RecordWriter writer_;
  long long records_ = 0;
  bool headerDone_ = false;
  std::string stoppedBy_;
  presence::Engine engine_;
  std::vector<presence::Event> events_;
  QElapsedTimer steady_;
  const int64_t begunWall_ = WallMsNow();
  QTimer tick_;
  long long arrives_ = 0, leaves_ = 0;
  bool checkDue_ = false;
  qint64 lastAnswerMs_ = 0, lastCheckMs_ = 0;  // steady_: the last poll answered, the last check
};

// SIGINT and SIGTERM from now on: `stopped` runs in the event loop at the
// first; a second ends the program at once. Null when no pipe could be made.
std::unique_ptr<QSocketNotifier> CatchStopSignals(std::function<void()> stopped) {
  if (::pipe(gSignalPipe) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [stopped = std::move(stopped)] {
    char b;
    [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &b, 1);
    stopped();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESETHAND;  // a second signal ends the program at once
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return notifier;
}

// The bridge of --mqtt for the reader that answered, put in `bridge` before
// it starts (so that a stop signal can interrupt its wait for the broker);
// the exit code when the run cannot go on.
std::optional<int> StartBridge(Session& s, const bool& signalled, std::unique_ptr<mqtt::Bridge>* bridge) {
  const Request& r = s.request();
  const Output& out = s.output();
  // The topics name the reader by its serial number: ask for it first.
  const reader::Outcome info = AskSerialNumber(s);
  if (!info.ok()) return out.failed(info, "ask the reader for its serial number", out.base(info));
  if (signalled) return std::nullopt;
  // The serial number as the reader sent it: the bridge makes it safe for topics and JSON.
  *bridge = std::make_unique<mqtt::Bridge>(*r.broker, r.mqtt, QString::fromLatin1(info.serial),
                                           [&out](const QString& text) { out.error(PrintableText(text.toStdString())); });
  mqtt::ReaderStatus status{r.device ? std::nullopt : std::optional<int>(info.port),
                            QString::fromStdString(PrintableText(info.device)), QString::fromStdString(info.speed),
                            QString::fromStdString(Printable(info.version))};
  if (!(*bridge)->start(status)) return kPortClosed;  // queue busy or refused, or login refused: said already
  return std::nullopt;
}

// The end of a reading: what the consumer has not taken yet (a stop by a
// signal waits briefly, any other end as long as the consumer keeps taking
// it), the summary, the bridge's drain; the exit code.
int EndReading(Session& s, Reading& reading, mqtt::Bridge* bridge, int port, const QElapsedTimer& begun,
               bool signalled) {
  const Request& r = s.request();
  const Output& out = s.output();
  reading.header();
  RecordWriter& writer = reading.writer();
  writer.drain(signalled ? 250 : -1);
  char seconds[32];
  // On the steady clock: a step of the wall clock is no part of the reading.
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(begun.elapsed()) / 1000.0);
  const std::string stoppedBy = reading.stoppedBy().empty() ? "stopped" : reading.stoppedBy();
  const std::string visits = r.events ? std::to_string(reading.arrives()) + " arrives, " +
                                             std::to_string(reading.leaves()) + " leaves, " +
                                             std::to_string(reading.stillPresent()) + " still present, "
                                       : std::string();
  out.note(std::to_string(reading.recorder().reads()) + " reads, " + std::to_string(reading.recorder().tags()) +
           " tags, " + visits + seconds + " s on " + out.place(port) + " (" + stoppedBy + "); port closed");
  if (bridge) bridge->finish();  // the drain, the offline status and its summary
  if (writer.state() == RecordWriter::Failed) {
    out.error("standard output: " + writer.error().message);
    return kFailed;
  }
  if (writer.pending() > 0 || writer.dropped() > 0)
    out.note("standard output did not take " + std::to_string(writer.pending()) + " bytes and " +
             std::to_string(writer.dropped()) + " records");
  return bridge && bridge->loginRefused() ? kPortClosed : kDone;
}

}  // namespace

int RunRead(Session& s) {
  const Request& r = s.request();
  const Output& out = s.output();

  // A stop signal is taken from here on: while the reader is asked for its
  // serial number, while the bridge waits for the broker, and while reading.
  std::unique_ptr<mqtt::Bridge> bridge;
  bool signalled = false;
  std::function<void()> onSignal;
  const std::unique_ptr<QSocketNotifier> stopNotifier = CatchStopSignals([&] {
    signalled = true;
    if (bridge) bridge->interrupt();
    if (onSignal) onSignal();
  });

  if (r.broker) {
    if (const std::optional<int> code = StartBridge(s, signalled, &bridge)) return *code;
  }
  if (signalled) {
    out.note("stopped by a signal before the reading began");
    if (bridge) bridge->finish();  // the queue's reads of earlier runs get their drain
    return kDone;
  }

  std::signal(SIGPIPE, SIG_IGN);
  Reading reading(s, bridge.get());
  onSignal = [&reading] { reading.stop("stopped by a signal"); };
  QTimer duration;
  if (r.durationS) {
    duration.setSingleShot(true);
    duration.setTimerType(Qt::PreciseTimer);
    QObject::connect(&duration, &QTimer::timeout, [&reading] { reading.stop("time is up"); });
    duration.start(static_cast<int>(*r.durationS * 1000.0));
  }
  if (bridge)
    QObject::connect(bridge.get(), &mqtt::Bridge::mustStop,
                     [&reading] { reading.stop("the MQTT broker refused the login"); });

  QElapsedTimer begun;
  begun.start();
  reader::OpContext ops = s.ops(&reading);
  const bool control = bridge && r.mqtt.control;
  const radio::BetweenPolls betweenPolls = [&bridge, &reading, control](reader::OpContext& onPort) {
    reading.betweenPolls(onPort);
    if (control && onPort.link.portOpen()) bridge->runRequests(onPort);
  };
  const reader::Outcome o = radio::ReadTags(ops, {}, betweenPolls);
  reading.end();
  // The reading did not start: the port did not open.
  if (o.status == reader::Status::PortNotOpened) return out.failed(o, "read tags", {});
  return EndReading(s, reading, bridge.get(), o.port, begun, signalled);
}

}  // namespace kestrin::cli
