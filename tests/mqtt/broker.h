// Debian's mosquitto as a child process for tests: its own configuration in a
// private folder, a free loopback port, stopped with SIGTERM on its process ID
// and started again on the same port. Optionally with a password file (made
// with mosquitto_passwd) and as a TLS listener with a certificate authority and
// server certificate made here with openssl. Persistence is on, so that a
// subscriber's session and the retained messages outlive a restart.
#pragma once

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

struct BrokerOptions {
  QString user;  // with password: a password file holds this one login
  QString password;
  bool tls = false;
  QString extraConfig{};  // more lines of mosquitto.conf
};

class Broker {
 public:
  explicit Broker(BrokerOptions options = {}) : options_(std::move(options)) {
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    proc_.setStandardOutputFile(dir_.filePath("mosquitto.log"), QIODevice::Append);
  }
  ~Broker() { stop(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Picks a free port once (or keeps the one from reservePort()), writes the
  // configuration and waits until the broker accepts connections.
  bool start() {
    if (running()) return true;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!port_ && !reservePort()) return false;
      if (!writeConfig()) return false;
      proc_.start("/usr/sbin/mosquitto", {"-c", dir_.filePath("mosquitto.conf")});
      if (!proc_.waitForStarted(5000)) return false;
      if (waitAccepting()) return true;
      stop();
      if (everStarted_) return false;  // a restart must keep its port
      port_ = 0;                       // another process took it: try another
    }
    return false;
  }

  // A free loopback port for a broker that is to start later.
  bool reservePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return false;
    port_ = probe.serverPort();
    return true;
  }

  // SIGTERM on its process ID; it saves its database and ends.
  void stop() {
    if (proc_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
    if (!proc_.waitForFinished(10000)) {
      proc_.kill();
      proc_.waitForFinished(5000);
    }
  }

  // A new password for the login (the broker reads it at its next start).
  void setPassword(const QString& password) { options_.password = password; }

  bool running() const { return proc_.state() == QProcess::Running; }
  quint16 port() const { return port_; }
  qint64 pid() const { return proc_.processId(); }
  QString caFile() const { return dir_.filePath("ca.crt"); }
  QString dir() const { return dir_.path(); }
  // "mqtt://127.0.0.1:PORT/PREFIX", with "USERINFO@" when given.
  QString url(const QString& prefix, const QString& userInfo = {}) const {
    const QString scheme = options_.tls ? "mqtts://" : "mqtt://";
    const QString user = userInfo.isEmpty() ? QString() : userInfo + '@';
    return scheme + user + "127.0.0.1:" + QString::number(port_) + '/' + prefix;
  }
  QString log() const {
    QFile f(dir_.filePath("mosquitto.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  static bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
      qWarning().noquote() << program << "failed:" << p.readAll();
      return false;
    }
    return true;
  }

  bool makeCertificates() {
    if (QFile::exists(caFile())) return true;
    const QString d = dir_.path() + '/';
    QFile ext(d + "server.ext");
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return Run("openssl", QStringList{"req", "-x509"} + ec +
                              QStringList{"-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj",
                                          "/CN=Kestrin test CA"}) &&
           Run("openssl", QStringList{"req"} + ec +
                              QStringList{"-keyout", d + "server.key", "-out", d + "server.csr", "-subj",
                                          "/CN=127.0.0.1"}) &&
           Run("openssl", {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
                           "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile", d + "server.ext"});
  }

  bool writeConfig() {
    // As strict as mosquitto gets about clients: no empty client IDs (which
    // it would make up), and every connection logged with the client's ID.
    QString conf = QStringLiteral("listener %1 127.0.0.1\npersistence true\npersistence_location %2/\n"
                                  "allow_zero_length_clientid false\nconnection_messages true\n")
                       .arg(port_)
                       .arg(dir_.path());
    // As root mosquitto would switch to its own user, who cannot read this folder.
    if (const passwd* pw = getpwuid(geteuid())) conf += QStringLiteral("user %1\n").arg(pw->pw_name);
    if (!options_.user.isEmpty()) {
      const QString file = dir_.filePath("passwords");
      QFile::remove(file);
      if (!Run("mosquitto_passwd", {"-c", "-b", file, options_.user, options_.password})) return false;
      conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file);
    } else {
      conf += "allow_anonymous true\n";
    }
    if (options_.tls) {
      if (!makeCertificates()) return false;
      conf += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                  .arg(caFile(), dir_.filePath("server.crt"), dir_.filePath("server.key"));
    }
    conf += options_.extraConfig;
    QFile f(dir_.filePath("mosquitto.conf"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(conf.toUtf8());
    return true;
  }

  // Until a TCP connection to the port succeeds; false when mosquitto ended.
  bool waitAccepting() {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      QTcpSocket s;
      s.connectToHost(QHostAddress::LocalHost, port_);
      if (s.waitForConnected(500)) {
        everStarted_ = true;
        return true;
      }
      if (proc_.waitForFinished(20)) return false;  // ended: the port was taken, or a bad configuration
    }
    return false;
  }

  BrokerOptions options_;
  QTemporaryDir dir_;
  QProcess proc_;
  quint16 port_ = 0;
  bool everStarted_ = false;
};
