/*
 * Turns a reader's run into MQTT traffic. The free functions check the options and parse the
 * tag-name and reader-zone list files, while Bridge owns a Publisher, relays its signals as note
 * lines and keeps the set of present tags. start() must come first: it builds the publisher with
 * its queue limits and Home Assistant discovery, opens the queue on disk and waits for the first
 * connection attempt. Reads go straight to the publisher. With visits, followVisits() hands the
 * saved present set to the engine, visit() keeps present_ and the store in step, and a timer saves
 * the last reads. finish() ends the visits, stops control, drains and prints the summary, and does
 * this work only once.
 */
#include "bridge/bridge.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include "bridge/queue_store.h"
#include "presence/presence.h"
#include "text/text.h"

namespace kestrin::mqtt {

namespace {

// The longest name --tag-names takes, in characters.
constexpr qsizetype kMaxTagName = 100;

// Exactly 8 characters, each an ASCII hexadecimal digit of either case: "00ab12CD" passes, while
// the 7-character "00AB12C" fails.
bool IsTagId(const QString& text) {
  if (text.size() != 8) return false;
  for (QChar c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// The lines of a list file as (key, rest): UTF-8, '#' begins a comment
// line, blank lines allowed, each key once (`twice`: the error when not).
// check(key, rest) gives the reason a line is bad, or nothing.
template <typename Check>
Result<std::vector<std::pair<QString, QString>>> ParsePairs(const QByteArray& text, const QString& twice, Check check) {
  auto malformed = [](const QString& why) { return Error(Error::Kind::Malformed, why.toStdString()); };
  std::vector<std::pair<QString, QString>> out;
  const QString all = QString::fromUtf8(text);
  // Decoding replaces invalid bytes, so only valid UTF-8 re-encodes byte for byte equal to the
  // input.
  if (all.toUtf8() != text) return malformed(QStringLiteral("not UTF-8 text"));
  const QStringList lines = all.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Trimming also drops the '\r' of CRLF line ends, since the split is on '\n' alone.
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    auto bad = [&](const QString& why) { return malformed(QStringLiteral("line %1: %2").arg(i + 1).arg(why)); };
    const qsizetype space = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
    // The key runs to the first whitespace and the rest is the remainder, trimmed; a line with
    // only a key leaves rest empty.
    QString key = line.left(space < 0 ? line.size() : space);
    const QString rest = space < 0 ? QString() : line.mid(space).trimmed();
    // check may rewrite the key before the duplicate test, so "00ab12cd" and "00AB12CD" collide
    // once both are upper-cased.
    if (const std::optional<QString> why = check(&key, rest)) return bad(*why);
    for (QChar c : rest)
      if (c.category() == QChar::Other_Control) return bad(QStringLiteral("a control character in the name"));
    // A linear scan over the pairs already taken; the first occurrence stands and the repeat is
    // the error.
    for (const auto& [known, _] : out)
      if (known == key) return bad(twice);
    out.emplace_back(key, rest);
  }
  return out;
}

Result<TagNames> ParseTagNames(const QByteArray& text) {
  return ParsePairs(text, QStringLiteral("the tag is named twice"), [](QString* tag, const QString& name) -> std::optional<QString> {
    if (!IsTagId(*tag)) return QStringLiteral("a tag ID is 8 hexadecimal characters, then its name");
    if (name.isEmpty()) return QStringLiteral("the tag has no name");
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane uses two of
    // the 100.
    if (name.size() > kMaxTagName) return QStringLiteral("a name has at most %1 characters").arg(kMaxTagName);
    *tag = tag->toUpper();
    return std::nullopt;
  });
}

Result<ReaderZones> ParseReaderZones(const QByteArray& text) {
  return ParsePairs(text, QStringLiteral("the reader is given twice"), [](QString* reader, const QString& zone) -> std::optional<QString> {
    // A reader must be a usable topic prefix with no '/', which makes it a single topic level.
    if (!CheckTopicPrefix(*reader) || reader->contains('/'))
      return QStringLiteral("a reader is its topic level (such as KT000007), then its zone");
    if (zone.isEmpty() || zone.contains(QRegularExpression(QStringLiteral("\\s"))))
      return QStringLiteral("a zone is one word, such as zone.gate_1");
    return std::nullopt;
  });
}

Result<BrokerUrl> CheckBridgeOptions(const BridgeOptions& options) {
  auto usage = [](const QString& why) { return Error(Error::Kind::Malformed, why.toStdString()); };
  // The checks run in this order and the first failure is returned, starting with the URL.
  Result<BrokerUrl> parsed = ParseBrokerUrl(options.url);
  if (!parsed) return parsed.error();
  if (options.queue < 1) return usage(QStringLiteral("--mqtt-queue must be at least 1"));
  if (options.queueMb < 1) return usage(QStringLiteral("--mqtt-queue-mb must be at least 1"));
  if (options.drainSeconds < 0) return usage(QStringLiteral("--mqtt-drain must not be negative"));
  if (!options.discoveryPrefix.isNull()) {
    if (const Result<void> usable = CheckTopicPrefix(options.discoveryPrefix); !usable)
      return usage(QStringLiteral("--mqtt-discovery: ") + MessageOf(usable.error()));
  }
  std::optional<QByteArray> env;
  // env is given only when the variable is set, so a variable that is set but empty differs from
  // one that is unset.
  if (qEnvironmentVariableIsSet("KESTRIN_MQTT_PASSWORD")) env = qgetenv("KESTRIN_MQTT_PASSWORD");
  // CompleteLogin gets the parsed broker through a pointer, and that same object is what is
  // returned.
  if (const Result<void> login = CompleteLogin(&*parsed, options.passwordFile, env, options.caFile); !login)
    return login.error();
  return parsed;
}

QString Summary(const Counters& c, bool events) {
  const QString counted = events ? QStringLiteral("%1 reads, %2 events").arg(c.reads).arg(c.events)
                                  : QStringLiteral("%1 reads").arg(c.reads);
  QString s = QStringLiteral("MQTT: %1, %2 published, %3 acknowledged, %4 dropped, %5 remaining")
                  .arg(counted)
                  .arg(c.published)
                  .arg(c.acknowledged)
                  .arg(c.dropped)
                  .arg(c.remaining);
  QStringList where;
  if (c.kept > 0) where << QStringLiteral("%1 kept on disk for the next run").arg(c.kept);
  if (c.lost > 0) where << QStringLiteral("%1 lost, held in memory only").arg(c.lost);
  // The parenthesis appears only when kept or lost is above 0.
  if (!where.isEmpty()) s += QStringLiteral(" (") + where.join(QStringLiteral(", ")) + ')';
  return s;
}

QString RequestSummary(const RequestCounts& r, quint64 responsesLost) {
  // Starts with "; " so that it can be appended to Summary's line.
  QString s = QStringLiteral("; requests: %1 run, %2 refused, %3 busy, %4 stopped")
                  .arg(r.run)
                  .arg(r.refused)
                  .arg(r.busy)
                  .arg(r.stopped);
  if (responsesLost > 0) s += QStringLiteral(" (%1 responses not delivered)").arg(responsesLost);
  return s;
}

Bridge::Bridge(BrokerUrl broker, const BridgeOptions& options, QString reader,
               std::function<void(const QString&)> note)
    : options_(options), broker_(std::move(broker)), reader_(std::move(reader)), note_(std::move(note)) {}

Bridge::~Bridge() {
  // With its default drain this drains and prints the summary, unless finish() already ran.
  finish();
  // A network thread stuck in the name service still uses the publisher.
  if (publisher_ && publisher_->abandoned()) (void)publisher_.release();
}

bool Bridge::start(const ReaderStatus& reader, int waitMs) {
  where_ = reader;
  PublisherOptions p;
  p.broker = broker_;
  p.reader = reader_;
  p.queueLimit = static_cast<qsizetype>(options_.queue);
  // Megabytes to bytes: the default 100 gives 104,857,600.
  p.queueBytes = options_.queueMb * 1024 * 1024;
  p.queueFolder = ReaderQueueFolder(options_.queueDir.isEmpty() ? DefaultQueueBase() : options_.queueDir, reader_);
  // Discovery configs and a birth topic exist only with a prefix; events and control each add
  // their topics to the configs.
  if (!options_.discoveryPrefix.isEmpty()) {
    const ReaderTopics topics(broker_.prefix, reader_);
    std::optional<VisitTopics> visits;
    if (options_.events) visits = VisitTopics{topics.events, topics.present, options_.tagNames};
    std::optional<ControlTopics> control;
    if (options_.control) control = ControlTopics{topics.set, topics.state};
    p.retained =
        DiscoveryConfigs(options_.discoveryPrefix, reader_, topics.tags, topics.status, reader.version, visits, control);
    p.birthTopic = (options_.discoveryPrefix + QStringLiteral("/status")).toUtf8();
  }
  p.control = options_.control;
  publisher_ = std::make_unique<Publisher>(p);
  if (options_.control) {
    control_ = std::make_unique<Control>(*publisher_, app::OutcomeWords(options_.device));
    connect(publisher_.get(), &Publisher::request, this,
            [this](bool get, const QByteArray& payload, bool retained) { control_->take(get, payload, retained); });
  }
  // The signal connections are made before the queue opens and before the publisher starts.
  connectPublisher();
  if (!openQueue()) return false;
  // since_ is set only here, so the status keeps the start time across later state changes.
  since_ = QString::fromStdString(IsoUtc(WallMsNow()));
  setState(QStringLiteral("online"));
  return waitFirstAttempt(waitMs);
}

void Bridge::runRequests(reader::OpContext& onPort) {
  if (!control_ || finished_) return;
  control_->runWaiting(onPort);
  // A request changed the serial setting: the status names the new one now.
  const QString speed = QString::fromStdString(onPort.state.ScanBaudRate);
  // A request may have changed the port's scan speed; the status is republished only when it
  // differs from the one last published.
  if (speed != where_.speed) {
    where_.speed = speed;
    setState(state_);
  }
}

// The publisher's news, as lines on stderr.
void Bridge::connectPublisher() {
  connect(publisher_.get(), &Publisher::connectionProblem, this, [this](const QString& m) { note_(m); });
  connect(publisher_.get(), &Publisher::connectionBack, this, [this](const QString& m) { note_(m); });
  connect(publisher_.get(), &Publisher::storageFailed, this, [this](const QString& m, qint64 stored) {
    QString text = m + QStringLiteral("; new reads wait in memory until it has room (lost if the bridge stops)");
    if (stored > 0)
      text += QStringLiteral("; the %1 reads stored before stay on disk and go out as the broker takes them").arg(stored);
    note_(text);
  });
  connect(publisher_.get(), &Publisher::storageBack, this, [this](const QString& m, qint64 inMemory) {
    QString text = m;
    if (inMemory > 0) text += QStringLiteral("; %1 reads taken meanwhile wait in memory only").arg(inMemory);
    note_(text);
  });
  // Only the first refusal ends the run. While start() waits, starting_ holds back mustStop, and
  // waitFirstAttempt() acts on loginRefused_ instead.
  connect(publisher_.get(), &Publisher::loginRefused, this, [this](const QString& m, bool first) {
    if (first) {
      // Wrong credentials: retrying cannot mend them.
      loginRefused_ = true;
      note_(m);
      if (!starting_) emit mustStop();
      return;
    }
    note_(m + QStringLiteral("; reads wait in the queue"));
  });
  connect(publisher_.get(), &Publisher::readsDropped, this, [this](quint64 total) {
    note_(QStringLiteral("MQTT queue full (%1 reads or %2 MB): %3 oldest reads dropped so far")
              .arg(options_.queue)
              .arg(options_.queueMb)
              .arg(total));
  });
}

// False when the queue cannot be used at all (held by another bridge, or
// refused).
bool Bridge::openQueue() {
  const Result<DurableQueue::Opened> opening = publisher_->openQueue();
  if (!opening) {
    note_(MessageOf(opening.error()));
    // finished_ makes a later finish() return the counters without draining or noting a summary.
    finished_ = true;
    return false;
  }
  if (opening->memoryOnly)
    note_(MessageOf(opening->memoryOnly) +
          QStringLiteral(" (lost if the bridge stops) until the folder can be used; it is tried again every few seconds"));
  if (opening->loaded > 0)
    note_(QStringLiteral("MQTT: %1 reads queued by an earlier run go out first").arg(opening->loaded));
  // With visits, the tags present when the last run ended: present still
  // until the engine decides otherwise (followVisits()).
  if (options_.events)
    for (const PresentTag& t : opening->present) present_[t.tag] = t;
  return true;
}

// Starts the publisher and waits for the first attempt's outcome: connected,
// refused (false), or a problem (go on).
bool Bridge::waitFirstAttempt(int waitMs) {
  QEventLoop loop;
  // The loop ends at whichever comes first: connected, a connection problem, a refused login, or
  // waitMs (3,000 ms by default).
  QMetaObject::Connection a = connect(publisher_.get(), &Publisher::connected, &loop, &QEventLoop::quit);
  QMetaObject::Connection b = connect(publisher_.get(), &Publisher::connectionProblem, &loop, &QEventLoop::quit);
  QMetaObject::Connection c = connect(publisher_.get(), &Publisher::loginRefused, &loop, &QEventLoop::quit);
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  // starting_ is set before start(), so a refusal during the wait is left to this function rather
  // than emitting mustStop.
  starting_ = true;
  publisher_->start();
  startLoop_ = &loop;
  // An interrupt that came before this point skips the wait; one that comes during it quits the
  // loop through startLoop_.
  if (!interrupted_) loop.exec();
  startLoop_ = nullptr;
  starting_ = false;
  // Disconnecting keeps later signals from reaching the loop once it is gone.
  disconnect(a);
  disconnect(b);
  disconnect(c);
  // finish(false) means no drain and no summary, as nothing can go out.
  if (loginRefused_) finish(false);
  return !loginRefused_;
}

void Bridge::interrupt() {
  interrupted_ = true;
  if (startLoop_) startLoop_->quit();
}

void Bridge::read(const QJsonObject& record) {
  if (!options_.reads) return;
  publisher_->publishRead(record);
  armSync();
}

void Bridge::armSync() {
  if (!syncTimer_) {
    syncTimer_ = new QTimer(this);
    syncTimer_->setSingleShot(true);
    connect(syncTimer_, &QTimer::timeout, this, [this] {
      if (publisher_) publisher_->syncPending();
    });
  }
  // The timer is started only when it is idle, so during a burst of reads the sync comes
  // kSyncEveryMs after the first read, not after the last.
  if (!syncTimer_->isActive()) syncTimer_->start(QueueStore::kSyncEveryMs);
}

void Bridge::followVisits(presence::Engine* engine, qint64 wallAtZero, qint64 now) {
  engine_ = engine;
  wallAtZero_ = wallAtZero;
  std::vector<presence::Visit> saved;
  for (const auto& [tag, t] : present_) {
    // The store keeps epoch ms and the engine keeps ms after wallAtZero: arrived 1,000,500 with
    // wallAtZero 1,000,000 becomes 500.
    saved.push_back(
        {t.tag.toStdString(), t.arrived - wallAtZero, t.first - wallAtZero, t.last - wallAtZero, t.reads, t.gap});
  }
  engine_->restore(saved, now);
  if (!saved.empty())
    note_(QStringLiteral("MQTT: %1 tags present when the last run ended are taken as present still").arg(saved.size()));
  // The restored set is published at once; the timer then saves the last reads every kSyncEveryMs.
  publishPresent();
  lastReadsTimer_ = new QTimer(this);
  connect(lastReadsTimer_, &QTimer::timeout, this, [this] { saveLastReads(); });
  lastReadsTimer_->start(QueueStore::kSyncEveryMs);
}

void Bridge::visit(const presence::Event& event, const QJsonObject& record) {
  const presence::Visit& v = event.visit;
  const QByteArray tag = QByteArray::fromStdString(v.tag);
  PresentChange change;
  if (event.kind == presence::Event::Kind::Arrive) {
    // Engine times are turned back into epoch ms by adding wallAtZero_.
    const PresentTag t{tag, wallAtZero_ + v.arrived, wallAtZero_ + v.first, wallAtZero_ + v.last, v.reads, v.gapMs};
    present_[tag] = t;
    change.put.push_back(t);
  } else {
    present_.erase(tag);
    change.gone.push_back(tag);
  }
  // change carries the single put or gone entry for the store, alongside the record.
  publisher_->publishEvent(record, change);
  armSync();
  // One present list for all the changes of this turn of the event loop.
  if (!presentDue_) {
    presentDue_ = true;
    QTimer::singleShot(0, this, [this] {
      // endVisits() may have published meanwhile and cleared presentDue_; in that case the queued
      // call does nothing.
      if (presentDue_) publishPresent();
    });
  }
}

void Bridge::publishPresent() {
  presentDue_ = false;
  std::vector<PresentTag> tags;
  tags.reserve(present_.size());
  // Every present tag, in the map's order of tag bytes, stamped with the current wall time.
  for (const auto& [tag, t] : present_) tags.push_back(t);
  publisher_->setPresent(PresentPayload(reader_, std::move(tags), WallMsNow()));
}

void Bridge::saveLastReads() {
  if (!engine_ || !publisher_) return;
  PresentChange change;
  for (const presence::Visit& v : engine_->present()) {
    const auto it = present_.find(QByteArray::fromStdString(v.tag));
    if (it == present_.end()) continue;  // an arrive not handed over (--count reached)
    const qint64 last = wallAtZero_ + v.last;
    // Unchanged tags are skipped, so the change holds only those whose last read, read count or
    // gap moved.
    if (it->second.last == last && it->second.reads == v.reads && it->second.gap == v.gapMs) continue;
    it->second.last = last;
    it->second.reads = v.reads;
    it->second.gap = v.gapMs;
    change.put.push_back(it->second);
  }
  publisher_->savePresent(change);
}

void Bridge::endVisits() {
  if (!engine_) return;
  // The tags still present keep their visits for the next run.
  if (lastReadsTimer_) lastReadsTimer_->stop();
  saveLastReads();
  // A pending present list goes out now, before the engine is let go.
  if (presentDue_) publishPresent();
  // A null engine_ makes later calls, and the timer's saves, return at once.
  engine_ = nullptr;
}

// The status with "control": whether the bridge takes requests (a console
// shows its controls by it).
QJsonObject Bridge::status(const QString& state) const {
  QJsonObject s = StatusObject(state, where_, since_);
  s.insert(QStringLiteral("control"), options_.control);
  return s;
}

void Bridge::setState(const QString& state) {
  state_ = state;
  // Each state change republishes the whole status object.
  publisher_->setStatus(status(state_));
}

void Bridge::portLost() { setState(QStringLiteral("port-lost")); }

void Bridge::readerChecked(bool answers, const QString& speed) {
  const QString state = answers ? QStringLiteral("online") : QStringLiteral("no-answer");
  // Nothing is published when neither the state nor the speed changed.
  if (state == state_ && speed == where_.speed) return;
  where_.speed = speed;
  setState(state);
}

Counters Bridge::finish(bool drain) {
  if (!publisher_) return {};
  // A second call only returns the publisher's counters.
  if (finished_) return publisher_->counters();
  finished_ = true;
  endVisits();
  // The requests still waiting are answered, in the drain before the offline status.
  if (control_) control_->stop();
  // Refused logins: nothing can go out, so nothing to wait for.
  const bool wait = drain && !loginRefused_;
  // Drain time in ms: the default 5 s gives 5,000, while no drain or a refused login gives 0.
  const Counters c = publisher_->stop(wait ? static_cast<int>(options_.drainSeconds * 1000) : 0);
  // The summary line follows only when a drain was asked for.
  if (drain) {
    QString summary = Summary(c, options_.events);
    if (control_) summary += RequestSummary(control_->counts(), publisher_->responsesLost());
    note_(summary);
  }
  return c;
}

}  // namespace kestrin::mqtt
