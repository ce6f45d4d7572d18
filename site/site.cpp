/*
 * Checks the site options, claims a locked state folder, opens the visit history, then runs the
 * console and the HTTP server until SIGINT, SIGTERM or a broker refusal of the console's login.
 * Check validates every option before any file or socket is opened, so a bad option ends with
 * kSiteUsage and touches nothing. Run blocks the stop signals before any thread exists, so that
 * only WaitForStop takes them. Shutdown ends the live clients, stops and joins the HTTP thread,
 * stops the console, and releases the folder lock last.
 */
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

// List files may be at most 1 << 20 = 1048576 bytes; ReadList refuses only sizes strictly greater,
// so a file of exactly that size is read.
constexpr qint64 kMaxListBytes = 1 << 20;

struct Listen {
  QString host;
  int port = 0;
};

// ADDRESS:PORT, an IPv6 address in brackets.
std::optional<Listen> ParseListen(const QString& text) {
  // Splitting at the last colon keeps an IPv6 host's own colons: "[::1]:8080" gives host "[::1]",
  // then "::1" once the brackets are stripped, and port 8080; ":8080" has its colon at 0 and is
  // refused.
  const qsizetype colon = text.lastIndexOf(':');
  if (colon <= 0) return std::nullopt;
  QString host = text.left(colon);
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const int port = text.mid(colon + 1).toInt(&ok);
  // toInt fails on an empty or non-numeric port, so "host:" is refused, as are 0 and 65536;
  // "[]:80" leaves an empty host and is refused too.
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

// A small list file (--tag-names, --readers); the error names the option.
Result<QByteArray> ReadList(const char* option, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return Error(Error::Kind::System, QStringLiteral("%1 %2: cannot read it").arg(option, path).toStdString());
  // The size is checked before readAll, so an oversized file is never read into memory.
  if (file.size() > kMaxListBytes)
    return Error(Error::Kind::TooLarge, QStringLiteral("%1 %2: larger than 1 MB").arg(option, path).toStdString());
  return file.readAll();
}

// A list file's pairs, or the usage error naming the option and the file.
template <typename Parse>
Result<std::vector<std::pair<QString, QString>>> ReadPairs(const char* option, const QString& path, Parse parse) {
  // Read errors pass through with their own kind (System or TooLarge); only a parse failure
  // becomes Malformed, with the parser's message after the option and the path.
  const Result<QByteArray> text = ReadList(option, path);
  if (!text) return text.error();
  auto pairs = parse(*text);
  if (!pairs)
    return Error(Error::Kind::Malformed,
                 QStringLiteral("%1 %2: %3").arg(option, path, mqtt::MessageOf(pairs.error())).toStdString());
  return std::move(*pairs);
}

struct Setup {
  ConsoleOptions console;
  HttpOptions http;
  Listen listen;
};

// Everything the options give, checked before anything is opened; the
// usage error otherwise.
Result<Setup> Check(const SiteOptions& o) {
  auto usage = [](const QString& why) { return Error(Error::Kind::Malformed, why.toStdString()); };
  Setup s;
  mqtt::BridgeOptions b;
  b.url = o.mqttUrl;
  b.caFile = o.mqttCa;
  b.passwordFile = o.mqttPasswordFile;
  // The broker options are checked by the bridge's own check, and its error is returned unchanged.
  const Result<mqtt::BrokerUrl> broker = mqtt::CheckBridgeOptions(b);
  if (!broker) return broker.error();
  s.console.broker = *broker;
  const std::optional<Listen> listen = ParseListen(o.http);
  if (!listen) return usage(QStringLiteral("--http is ADDRESS:PORT, such as 127.0.0.1:8080"));
  s.listen = *listen;
  if (!o.passwordFile.isEmpty()) {
    const Result<QByteArray> password = mqtt::ReadPasswordLine(o.passwordFile, QStringLiteral("console's"));
    if (!password) return password.error();
    s.http.password = *password;
  } else if (!Loopback(listen->host)) {
    return usage(QStringLiteral("listening on %1, which is not this host's loopback, needs a login: give "
                                "--password-file, or listen on 127.0.0.1")
                     .arg(listen->host));
  }
  if (!o.tagNames.isEmpty()) {
    const auto names = ReadPairs("--tag-names", o.tagNames, mqtt::ParseTagNames);
    if (!names) return names.error();
    // Map assignment means that when a tag appears twice in the list, its later name wins; the
    // same holds for readers below.
    for (const auto& [tag, name] : *names) s.console.model.names[tag] = name;
  }
  if (!o.readers.isEmpty()) {
    const auto zones = ReadPairs("--readers", o.readers, mqtt::ParseReaderZones);
    if (!zones) return zones.error();
    for (const auto& [reader, zone] : *zones) s.console.model.zones[reader] = zone;
  }
  // A null prefix means discovery is off; an empty prefix that is not null was still given, so it
  // is checked like any other.
  if (!o.discoveryPrefix.isNull())
    if (const Result<void> usable = mqtt::CheckTopicPrefix(o.discoveryPrefix); !usable)
      return usage(QStringLiteral("--mqtt-discovery: ") + mqtt::MessageOf(usable.error()));
  // The console may send requests to the bridges only when the page has a login.
  s.console.model.canControl = !s.http.password.isEmpty();
  s.console.retentionDays = o.retentionDays;
  // Seconds to milliseconds: the default of 10 becomes 10000.
  s.console.requestTimeoutMs = o.requestTimeoutS * 1000;
  s.console.publish = o.publish;
  s.console.discoveryPrefix = o.discoveryPrefix;
  return s;
}

// The state folder, ours alone, and its lock file, held.
struct StateFolder {
  OwnFolder own;
  int lockFd = -1;
};

// The state folder, ours alone and locked: one console per folder.
Result<StateFolder> ClaimState(const QString& dir) {
  OwnFolder own = OwnFolder::Open(QFile::encodeName(dir).toStdString(), OwnFolder::Access::Private, true);
  if (!own.ok()) return own.error();
  const OwnFolder::File lock = own.openFile("lock", O_RDWR | O_CREAT, 0600);
  if (lock.fd < 0) return lock.error;
  // LOCK_NB makes a second console on the same folder fail at once with Busy instead of waiting;
  // the lock lasts as long as lockFd stays open.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock.fd);
    return Error(Error::Kind::Busy,
                 QStringLiteral("the state folder %1 is in use by another console; give each its own --state-dir")
                     .arg(dir)
                     .toStdString());
  }
  // The history database and the files that may sit beside it are each passed through checkFile
  // before the history opens them; the first error ends the claim.
  for (const char* name : {"history.db", "history.db-wal", "history.db-shm", "history.db-journal"}) {
    const OwnFolder::File f = own.checkFile(name);
    if (f.error) return f.error;
  }
  // The lock descriptor moves to the caller, which must close it to release the lock.
  return StateFolder{std::move(own), lock.fd};
}

// Waits for SIGINT or SIGTERM (blocked in every thread) or for `stop`.
void WaitForStop(const std::function<bool()>& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Each wait lasts at most 200 ms, so a true stop() is noticed within about that long.
  const timespec tick{0, 200 * 1000 * 1000};
  while (!stop())
    if (sigtimedwait(&set, nullptr, &tick) > 0) return;
}

}  // namespace

QString DefaultStateDir() {
  const QString systemd = qEnvironmentVariable("STATE_DIRECTORY");
  // STATE_DIRECTORY may list several folders separated by colons; the first is used, so
  // "/var/lib/a:/var/lib/b" gives "/var/lib/a".
  if (!systemd.isEmpty()) return systemd.split(':').front();
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as if it were unset.
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/kestrin/site");
}

int Run(const SiteOptions& options, const std::function<void(const QString&)>& note) {
  const Result<Setup> setup = Check(options);
  // The comma operator sends the note, then returns the exit code.
  if (!setup) return note(QStringLiteral("kestrin site: ") + mqtt::MessageOf(setup.error())), kSiteUsage;
  // The stop signals are taken by WaitForStop alone: every thread made from
  // here on inherits them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The mask has to be set before the Console, the HTTP server or the serving thread start, so
  // that each thread inherits it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const QString dir = options.stateDir.isEmpty() ? DefaultStateDir() : options.stateDir;
  const Result<StateFolder> state = ClaimState(dir);
  if (!state) return note(QStringLiteral("kestrin site: ") + mqtt::MessageOf(state.error())), kSiteCannotStart;
  const int lockFd = state->lockFd;
  std::unique_ptr<History> history;
  // From here on, each early return closes lockFd by hand to release the folder lock.
  if (const Error e = History::Open(state->own.path(), "history.db", &history))
    return note(QStringLiteral("kestrin site: ") + QString::fromStdString(e.message)), ::close(lockFd), kSiteCannotStart;
  const bool readOnly = setup->http.password.isEmpty();
  Console console(setup->console, std::move(history), [&note](const QString& m) { note(QStringLiteral("kestrin site: ") + m); });
  HttpServer http(console, setup->http);
  // The port is bound before console.start, so a port already taken ends the run with
  // kSiteCannotStart before the console starts.
  if (const Result<void> bound = http.bind(setup->listen.host, setup->listen.port); !bound)
    return note(QStringLiteral("kestrin site: ") + mqtt::MessageOf(bound.error())), ::close(lockFd), kSiteCannotStart;
  console.start();
  // The thread holds http by reference, so it must be joined before http and console leave scope.
  std::thread serving([&http] { http.run(); });
  // An IPv6 host is put back in brackets so that the printed URL stays valid.
  note(QStringLiteral("kestrin site: serving http://%1:%2/ (%3), following %4/+ on %5")
           .arg(setup->listen.host.contains(':') ? '[' + setup->listen.host + ']' : setup->listen.host)
           .arg(setup->listen.port)
           .arg(readOnly ? QStringLiteral("read-only") : QStringLiteral("login %1").arg(QLatin1String(kLoginUser)))
           .arg(setup->console.broker.prefix, setup->console.broker.endpoint()));
  // A broker refusal of the login ends the wait just as a stop signal does.
  WaitForStop([&console] { return console.loginRefused(); });
  const bool refused = console.loginRefused();
  // Live clients are ended first, so that each connection's wait in LiveClient::next returns; the
  // server is stopped and joined, and only then is the console stopped.
  console.hub().endAll();
  http.stop();
  serving.join();
  console.stop();
  ::close(lockFd);
  // A stop caused by a refused login exits with kSiteCannotStart, a signal with kSiteDone.
  return refused ? kSiteCannotStart : kSiteDone;
}

}  // namespace kestrin::site
