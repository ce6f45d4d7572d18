// What `kestrin read --mqtt` adds to reading: the options checked before the
// port opens, the publisher started once the reader's serial number is known,
// the queue on disk, the status as the reader comes and goes, the reads,
// Home Assistant's discovery, and the summary.
#pragma once

#include <QEventLoop>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/broker_url.h"
#include "bridge/control.h"
#include "bridge/discovery.h"
#include "bridge/messages.h"
#include "bridge/publisher.h"
#include "text/error.h"

class QTimer;

namespace kestrin::presence {
class Engine;
struct Event;
}  // namespace kestrin::presence

namespace kestrin::mqtt {

struct BridgeOptions {
  QString url;           // --mqtt; empty: no bridge
  QString caFile;        // --mqtt-ca
  QString passwordFile;  // --mqtt-password-file; empty: none
  long long queue = 100000;
  long long queueMb = 100;  // --mqtt-queue-mb: the queued messages' megabytes
  QString queueDir;         // --mqtt-queue-dir; empty: $XDG_STATE_HOME/kestrin
  double drainSeconds = 5;
  QString discoveryPrefix;  // --mqtt-discovery[=PREFIX]; empty: none
  bool events = false;      // read --events: arrives and leaves, and the tags present
  bool reads = true;        // false: --mqtt-events-only, no message per read
  // --tag-names: (tag, name), a device tracker each in Home Assistant.
  std::vector<std::pair<QString, QString>> tagNames;
  // --mqtt-control: requests taken on PREFIX/READER/set and /get.
  bool control = false;
  // How the responses name the reader's place: the device given by its path.
  std::optional<std::string> device;
};

// The --tag-names file: one "TAGID NAME" a line, TAGID the tag's eight
// hexadecimal characters as the records write them (either case), NAME the
// rest of the line (at most 100 characters); '#' begins a comment line,
// blank lines are allowed, a tag at most once. The names, the tags in upper
// case; or the first bad line's error ("line 3: ...", kind Malformed).
using TagNames = std::vector<std::pair<QString, QString>>;
Result<TagNames> ParseTagNames(const QByteArray& text);

// The readers file of the site console: one "READER ZONE" a line, READER a
// reader's topic level, ZONE a Home Assistant zone entity ("zone.gate_1"),
// with the line rules of the --tag-names file. The zones, or the first bad
// line's error.
using ReaderZones = std::vector<std::pair<QString, QString>>;
Result<ReaderZones> ParseReaderZones(const QByteArray& text);

// The broker of the options, or the usage error (exit 2; kind Malformed).
// The password comes from the URL, the file or KESTRIN_MQTT_PASSWORD.
Result<BrokerUrl> CheckBridgeOptions(const BridgeOptions& options);

class Bridge : public QObject {
  Q_OBJECT
 public:
  // note: prints one line on stderr (the CLI's channel for messages).
  // reader: the serial number as the reader sent it.
  Bridge(BrokerUrl broker, const BridgeOptions& options, QString reader, std::function<void(const QString&)> note);
  ~Bridge() override;

  // Opens the queue, publishes "online" and connects. Waits up to waitMs for
  // the first attempt. False (the caller ends with exit 3, the reason said)
  // when another bridge holds the reader's queue, its folder is refused as
  // untrusted, or the broker refused the
  // login; a broker that cannot be reached yet is no reason to wait or to stop.
  // interrupt() (a stop signal) ends that wait at once.
  bool start(const ReaderStatus& reader, int waitMs = 3000);
  // The run is to stop: a start still waiting for the broker returns now.
  void interrupt();
  void read(const QJsonObject& record);
  // Visits (read --events): the engine whose arrives and leaves the bridge
  // publishes and whose present set it keeps on disk; the engine's times are
  // milliseconds after wallAtZero (ms since the epoch). Puts the present set
  // the last run left back into the engine at `now` (so a tag still there
  // gives no second arrive, and one that has gone leaves once, with its last
  // read), and publishes it.
  void followVisits(presence::Engine* engine, qint64 wallAtZero, qint64 now);
  // An arrive or leave of that engine, and its record as the command line
  // prints it (jsonl).
  void visit(const presence::Event& event, const QJsonObject& record);
  // The engine is about to go: the tags' last reads saved, the engine let go.
  // finish() does it too.
  void endVisits();
  // The reader's port went away: the status says port-lost until the reader
  // is found answering again (readerChecked()).
  void portLost();
  // Whether the reader answers, asked on its open port (after its port came
  // back, or after a quiet spell), and the serial setting it is read at now:
  // the status says online, or no-answer while it does not answer.
  void readerChecked(bool answers, const QString& speed);
  // --mqtt-control: runs the requests that wait on the reading's open port
  // (the reading's pause between two polls).
  void runRequests(reader::OpContext& onPort);
  // The drain (unless drain is false), the offline status, the summary line;
  // the counters.
  Counters finish(bool drain = true);
  // The broker refused the login before any connection of this run
  // succeeded, however late its answer came: the run ends with exit 3.
  bool loginRefused() const { return loginRefused_; }

  Publisher& publisher() { return *publisher_; }

 signals:
  // The run must end (loginRefused()).
  void mustStop();

 private:
  QJsonObject status(const QString& state) const;
  void connectPublisher();
  void setState(const QString& state);
  bool openQueue();
  bool waitFirstAttempt(int waitMs);
  void armSync();
  void publishPresent();
  void saveLastReads();

  const BridgeOptions options_;
  const BrokerUrl broker_;
  const QString reader_;
  std::function<void(const QString&)> note_;
  std::unique_ptr<Publisher> publisher_;
  std::unique_ptr<Control> control_;
  ReaderStatus where_;
  QString state_;  // the status's word: online, port-lost, no-answer
  QString since_;
  bool finished_ = false;
  bool starting_ = false;
  bool interrupted_ = false;
  QEventLoop* startLoop_ = nullptr;
  QTimer* syncTimer_ = nullptr;  // a second after a read: its sync, if no later read did it
  bool loginRefused_ = false;

  // Visits: the tags present as published and kept on disk (times ms since
  // the epoch), from the last run's until followVisits() hands them to the
  // engine, which decides arrives and leaves from then on. The one copy the
  // bridge keeps: the store writes changes of it, and the retained list is
  // made from it.
  presence::Engine* engine_ = nullptr;
  qint64 wallAtZero_ = 0;
  std::map<QByteArray, PresentTag> present_;
  bool presentDue_ = false;            // the present list changed: published at the next turn of the event loop
  QTimer* lastReadsTimer_ = nullptr;   // each second: the tags' last reads saved
};

// "MQTT: 120 reads, 120 published, 118 acknowledged, 0 dropped, 2 remaining
// (2 kept on disk for the next run)"; the remaining reads held in memory only
// are "lost". With visits "MQTT: 120 reads, 4 events, 124 published, ...".
QString Summary(const Counters& c, bool events = false);
// With --mqtt-control, appended to it: "; requests: 5 run, 1 refused, 0 busy,
// 15 stopped", and "(2 responses not delivered)" for those the broker never
// took before the end.
QString RequestSummary(const RequestCounts& r, quint64 responsesLost);

}  // namespace kestrin::mqtt
