#include "site/site.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "bridge/bridge.h"
#include "core/own_folder.h"
#include "site/console.h"
#include "site/http.h"

namespace kestrin::site {

namespace {

constexpr qint64 kMaxListBytes = 1 << 20;

struct Listen {
  QString host;
  int port = 0;
};

// ADDRESS:PORT, an IPv6 address in brackets.
std::optional<Listen> ParseListen(const QString& text) {
  const qsizetype colon = text.lastIndexOf(':');
  if (colon <= 0) return std::nullopt;
  QString host = text.left(colon);
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const int port = text.mid(colon + 1).toInt(&ok);
  if (!ok || port < 1 || port > 65535 || host.isEmpty()) return std::nullopt;
  return Listen{host, port};
}

// localhost, 127.0.0.0/8 or ::1.
bool Loopback(const QString& host) {
  const QByteArray h = host.toLatin1();
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, h.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, h.constData(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return host == QLatin1String("localhost");
}

// A small list file (--tag-names, --readers); the error, naming the option.
std::optional<QByteArray> ReadList(const char* option, const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) *error = QStringLiteral("%1 %2: cannot read it").arg(option, path);
  else if (file.size() > kMaxListBytes) *error = QStringLiteral("%1 %2: larger than 1 MB").arg(option, path);
  else return file.readAll();
  return std::nullopt;
}

struct Setup {
  ConsoleOptions console;
  HttpOptions http;
  Listen listen;
};

// Everything the options give, checked before anything is opened; the
// usage error otherwise.
std::optional<Setup> Check(const SiteOptions& o, QString* error) {
  Setup s;
  mqtt::BridgeOptions b;
  b.url = o.mqttUrl;
  b.caFile = o.mqttCa;
  b.passwordFile = o.mqttPasswordFile;
  const Result<mqtt::BrokerUrl> broker = mqtt::CheckBridgeOptions(b);
  if (!broker) return *error = QString::fromStdString(broker.error().message), std::nullopt;
  s.console.broker = *broker;
  const std::optional<Listen> listen = ParseListen(o.http);
  if (!listen) return *error = QStringLiteral("--http is ADDRESS:PORT, such as 127.0.0.1:8080"), std::nullopt;
  s.listen = *listen;
  if (!o.passwordFile.isEmpty()) {
    const Result<QByteArray> password = mqtt::ReadPasswordLine(o.passwordFile, QStringLiteral("console's"));
    if (!password) return *error = mqtt::MessageOf(password.error()), std::nullopt;
    s.http.password = *password;
  } else if (!Loopback(listen->host)) {
    *error = QStringLiteral("listening on %1, which is not this host's loopback, needs a login: give "
                            "--password-file, or listen on 127.0.0.1")
                 .arg(listen->host);
    return std::nullopt;
  }
  if (!o.tagNames.isEmpty()) {
    const std::optional<QByteArray> text = ReadList("--tag-names", o.tagNames, error);
    if (!text) return std::nullopt;
    const mqtt::TagNames names = mqtt::ParseTagNames(*text);
    if (!names.error.isEmpty()) return *error = QStringLiteral("--tag-names %1: %2").arg(o.tagNames, names.error), std::nullopt;
    for (const auto& [tag, name] : names.names) s.console.model.names[tag] = name;
  }
  if (!o.readers.isEmpty()) {
    const std::optional<QByteArray> text = ReadList("--readers", o.readers, error);
    if (!text) return std::nullopt;
    const mqtt::ReaderZones zones = mqtt::ParseReaderZones(*text);
    if (!zones.error.isEmpty()) return *error = QStringLiteral("--readers %1: %2").arg(o.readers, zones.error), std::nullopt;
    for (const auto& [reader, zone] : zones.zones) s.console.model.zones[reader] = zone;
  }
  if (!o.discoveryPrefix.isNull())
    if (const Result<void> usable = mqtt::CheckTopicPrefix(o.discoveryPrefix); !usable)
      return *error = QStringLiteral("--mqtt-discovery: ") + mqtt::MessageOf(usable.error()), std::nullopt;
  s.console.model.canControl = !s.http.password.isEmpty();
  s.console.retentionDays = o.retentionDays;
  s.console.requestTimeoutMs = o.requestTimeoutS * 1000;
  s.console.publish = o.publish;
  s.console.discoveryPrefix = o.discoveryPrefix;
  return s;
}

// The state folder, ours alone and locked: one console per folder.
std::optional<OwnFolder> ClaimState(const QString& dir, int* lockFd, QString* error) {
  OwnFolder own = OwnFolder::Open(QFile::encodeName(dir).toStdString(), OwnFolder::Access::Private, true);
  if (!own.ok()) return *error = QString::fromStdString(own.error().message), std::nullopt;
  const OwnFolder::File lock = own.openFile("lock", O_RDWR | O_CREAT, 0600);
  if (lock.fd < 0) return *error = QString::fromStdString(lock.error.message), std::nullopt;
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock.fd);
    *error = QStringLiteral("the state folder %1 is in use by another console; give each its own --state-dir").arg(dir);
    return std::nullopt;
  }
  for (const char* name : {"history.db", "history.db-wal", "history.db-shm", "history.db-journal"}) {
    const OwnFolder::File f = own.checkFile(name);
    if (f.error) return *error = QString::fromStdString(f.error.message), std::nullopt;
  }
  *lockFd = lock.fd;
  return own;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) or for `stop`.
void WaitForStop(const std::function<bool()>& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const timespec tick{0, 200 * 1000 * 1000};
  while (!stop())
    if (sigtimedwait(&set, nullptr, &tick) > 0) return;
}

}  // namespace

QString DefaultStateDir() {
  const QString systemd = qEnvironmentVariable("STATE_DIRECTORY");
  if (!systemd.isEmpty()) return systemd.split(':').front();
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/kestrin/site");
}

int Run(const SiteOptions& options, const std::function<void(const QString&)>& note) {
  QString error;
  std::optional<Setup> setup = Check(options, &error);
  if (!setup) return note(QStringLiteral("kestrin site: ") + error), kSiteUsage;
  // The stop signals are taken by WaitForStop alone: every thread made from
  // here on inherits them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const QString dir = options.stateDir.isEmpty() ? DefaultStateDir() : options.stateDir;
  int lockFd = -1;
  std::optional<OwnFolder> state = ClaimState(dir, &lockFd, &error);
  if (!state) return note(QStringLiteral("kestrin site: ") + error), kSiteCannotStart;
  std::unique_ptr<History> history;
  if (const Error e = History::Open(state->path(), "history.db", &history))
    return note(QStringLiteral("kestrin site: ") + QString::fromStdString(e.message)), ::close(lockFd), kSiteCannotStart;
  const bool readOnly = setup->http.password.isEmpty();
  Console console(setup->console, std::move(history), [&note](const QString& m) { note(QStringLiteral("kestrin site: ") + m); });
  HttpServer http(console, setup->http);
  if (const Result<void> bound = http.bind(setup->listen.host, setup->listen.port); !bound)
    return note(QStringLiteral("kestrin site: ") + mqtt::MessageOf(bound.error())), ::close(lockFd), kSiteCannotStart;
  console.start();
  std::thread serving([&http] { http.run(); });
  note(QStringLiteral("kestrin site: serving http://%1:%2/ (%3), following %4/+ on %5")
           .arg(setup->listen.host.contains(':') ? '[' + setup->listen.host + ']' : setup->listen.host)
           .arg(setup->listen.port)
           .arg(readOnly ? QStringLiteral("read-only") : QStringLiteral("login %1").arg(QLatin1String(kLoginUser)))
           .arg(setup->console.broker.prefix, setup->console.broker.endpoint()));
  WaitForStop([&console] { return console.loginRefused(); });
  const bool refused = console.loginRefused();
  console.hub().endAll();
  http.stop();
  serving.join();
  console.stop();
  ::close(lockFd);
  return refused ? kSiteCannotStart : kSiteDone;
}

}  // namespace kestrin::site
