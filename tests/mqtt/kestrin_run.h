// kestrin read as a child process for the bridge's tests, and its usual
// arguments.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>

#include <functional>

#include "e2e/sim_process.h"

// kestrin read as a child process, its output gathered as it comes.
class Kestrin {
 public:
  // Without --mqtt-queue-dir the queue is in a folder of this run's own, so
  // that no test sees another's reads.
  // inChild: run in the child before the program (a resource limit).
  explicit Kestrin(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                   std::function<void()> inChild = {}) {
    QProcessEnvironment e = env;
    e.insert("XDG_STATE_HOME", state_.path());
    p_.setProcessEnvironment(e);
    if (inChild) p_.setChildProcessModifier(inChild);
    p_.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args);
  }
  ~Kestrin() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }
  qint64 pid() const { return p_.processId(); }
  QByteArray out() {
    out_ += p_.readAllStandardOutput();
    return out_;
  }
  QByteArray err() {
    err_ += p_.readAllStandardError();
    return err_;
  }
  int lines() { return static_cast<int>(out().count('\n')); }
  // The records printed so far (jsonl).
  QList<QJsonObject> records() {
    QList<QJsonObject> r;
    for (const QByteArray& line : out().split('\n'))
      if (!line.isEmpty()) r << QJsonDocument::fromJson(line).object();
    return r;
  }
  // Until the output holds n lines; keeps the event loop running.
  bool waitForLines(int n, int ms = 15000) {
    return QTest::qWaitFor([&] { return lines() >= n; }, ms);
  }
  // Until standard error holds `text`; keeps the event loop running.
  bool waitForErr(const QByteArray& text, int ms = 15000) {
    return QTest::qWaitFor([&] { return err().contains(text); }, ms);
  }
  void signal(int sig) {
    if (p_.state() != QProcess::NotRunning && p_.processId() > 0) ::kill(static_cast<pid_t>(p_.processId()), sig);
  }
  // Waits for the end: the exit code, -1 for a crash or a timeout.
  int finish(int ms = 20000) {
    if (p_.state() != QProcess::NotRunning && !p_.waitForFinished(ms)) return -1;
    out();
    err();
    return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
  }
  QProcess& process() { return p_; }

 private:
  QTemporaryDir state_;
  QProcess p_;
  QByteArray out_, err_;
};

QStringList ReadArgs(const SimProcess& sim, const QString& url, const QStringList& more = {}) {
  return QStringList{"read", "--device", sim.link(), "--speed", "19200,n,8,1", "--format", "jsonl", "--mqtt", url} +
         more;
}

