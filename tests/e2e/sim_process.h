// kestrin-sim as a child process for end-to-end tests: started with its link
// in a private temporary folder, stopped with SIGTERM on its process ID.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <signal.h>
#include <sys/resource.h>

#include <optional>

// One parsed "RX" line of the simulator's log.
struct SimRx {
  qint64 ms = 0;
  QString command;
  bool checksumOk = false;
  int baud = 0;
  QString outcome;  // answered, silent, speed-mismatch
  QString faults;   // comma-separated, or empty
};

class SimProcess {
 public:
  // args: reader options and faults; --link and --log are added here.
  explicit SimProcess(QStringList args = {}) : args_(std::move(args)) {
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A real reader answers from firmware that nothing else competes with; on
    // a loaded test machine the simulator gets the scheduler's preference so
    // that its replies come in the reader's time, not the machine's. Where
    // raising it is not permitted (not root) it runs as it is.
    // KESTRIN_TEST_SIM_NICE=0 runs it as an ordinary process, to compare.
    const int nice = qEnvironmentVariableIsSet("KESTRIN_TEST_SIM_NICE")
                         ? qEnvironmentVariableIntValue("KESTRIN_TEST_SIM_NICE")
                         : kSimNice;
    proc_.setChildProcessModifier([nice] { (void)::setpriority(PRIO_PROCESS, 0, nice); });
  }
  static constexpr int kSimNice = -15;
  ~SimProcess() { stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts it (again, on the same link, after it went away) and waits for the
  // device path on its first line of output.
  bool start(std::optional<QStringList> args = std::nullopt) {
    if (args) args_ = *args;
    if (proc_.state() != QProcess::NotRunning) return false;
    device_.clear();
    proc_.start(KESTRIN_SIM_PATH, args_ + QStringList{"--link", link(), "--log", logPath()});
    if (!proc_.waitForStarted(5000)) return false;
    while (!proc_.canReadLine()) {
      if (!proc_.waitForReadyRead(5000)) return false;
    }
    device_ = QString::fromLocal8Bit(proc_.readLine()).trimmed();
    return !device_.isEmpty();
  }

  // SIGTERM on its own process ID, then waits for it.
  void stop() {
    if (proc_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
    if (!proc_.waitForFinished(5000)) {
      proc_.kill();
      proc_.waitForFinished(5000);
    }
  }

  // Waits for it to end by itself (the unplug fault); true with exit status 0.
  bool waitForExit(int ms = 5000) {
    if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(ms)) return false;
    return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
  }

  bool running() const { return proc_.state() != QProcess::NotRunning; }
  qint64 pid() const { return proc_.processId(); }
  QString link() const { return dir_.filePath("ttyKestrin"); }
  QString device() const { return device_; }
  QString logPath() const { return dir_.filePath("sim.log"); }

  QStringList logLines() const {
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // The frames the simulator received, in order.
  QList<SimRx> received() const {
    QList<SimRx> out;
    for (const QString& line : logLines()) {
      const QStringList f = line.split(' ');
      if (f.size() < 6 || f[1] != "RX") continue;
      SimRx rx{f[0].toLongLong(), f[2], f[3] == "ok", f[4].toInt(), f[5], {}};
      if (f.size() > 6 && f[6].startsWith("faults=")) rx.faults = f[6].mid(7);
      out << rx;
    }
    return out;
  }

 private:
  QStringList args_;
  QTemporaryDir dir_;
  QProcess proc_;
  QString device_;
};
