// What `kestrin read --mqtt` adds to reading: the options checked before the
// port opens, the publisher started once the reader's serial number is known,
// the status as the reader comes and goes, the reads, and the summary.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "cli/mqtt/broker_url.h"
#include "cli/mqtt/publisher.h"

namespace kestrin::mqtt {

struct BridgeOptions {
  QString url;           // --mqtt; empty: no bridge
  QString caFile;        // --mqtt-ca
  QString passwordFile;  // --mqtt-password-file; empty: none
  long long queue = 100000;
  double drainSeconds = 5;
};

// The broker of the options, or the usage error (exit 2). The password comes
// from the URL, the file or KESTRIN_MQTT_PASSWORD.
struct BridgeSetup {
  std::optional<BrokerUrl> broker;
  QString error;
};
BridgeSetup CheckBridgeOptions(const BridgeOptions& options);

// Where and what the reader is, for the status message.
struct ReaderStatus {
  std::optional<int> port;  // COMn, as in the records; none for a device given by its path
  QString device;   // "/dev/ttyUSB0"
  QString speed;    // "19200,n,8,1"
  QString version;  // the reader's firmware version
};

class Bridge : public QObject {
  Q_OBJECT
 public:
  // note: prints one line on stderr (the CLI's channel for messages).
  Bridge(BrokerUrl broker, const BridgeOptions& options, QString reader, std::function<void(const QString&)> note);
  ~Bridge() override;

  // Publishes "online" and connects. Waits up to waitMs for the first attempt:
  // false when the broker refused the login (the caller ends with exit 3); a
  // broker that cannot be reached yet is no reason to wait or to stop.
  bool start(const ReaderStatus& reader, int waitMs = 3000);
  void read(const QJsonObject& record);
  void portLost();
  void portBack();
  // The offline status, the drain (unless drain is false), the summary line;
  // the counters.
  Counters finish(bool drain = true);

  Publisher& publisher() { return *publisher_; }

 private:
  QJsonObject status(const QString& state) const;

  const BridgeOptions options_;
  std::function<void(const QString&)> note_;
  std::unique_ptr<Publisher> publisher_;
  ReaderStatus reader_;
  QString since_;
  bool finished_ = false;
  bool starting_ = false;
};

// "MQTT: 120 reads, 120 published, 118 acknowledged, 0 dropped, 2 remaining"
QString Summary(const Counters& c);

}  // namespace kestrin::mqtt
