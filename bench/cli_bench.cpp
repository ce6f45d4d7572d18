// The command line's costs, measured in one run (not a test; see docs/development.md):
//  1. `kestrin info` wall time, from the spawn to the exit, against its floor:
//     the operation's mandated pauses (100 ms before the probe, before the
//     version request and after it) plus the time of its two exchanges as
//     --trace reports them.
//  2. Process start to the first byte on the wire: `kestrin info --device` on
//     a pseudo-terminal whose other side this program reads; the first byte
//     comes after the 100 ms pause before the probe, so that pause is taken off.
//  3. `kestrin read` against the simulator: CPU share of one core from
//     /proc/PID/stat while it reads, and its resident memory.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "bench/bench_util.h"
#include "e2e/sim_process.h"

using kestrin::bench::Median;

namespace {

const QString kKestrin = QStringLiteral(KESTRIN_BIN_DIR "/kestrin");
constexpr double kInfoPausesMs = 3 * 100;
constexpr double kMandatedBeforeFirstByteMs = 100;

QString Config(const QTemporaryDir& dir, const SimProcess& sim) {
  const QString path = dir.filePath("Kestrin_Tools.conf");
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write("[General]\nScanCommNo=1\n\n[Ports]\nCOM1=" + sim.link().toUtf8() + "\n");
  return path;
}

// utime + stime of a process, in clock ticks.
long long CpuTicks(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
  return fields.value(11).toLongLong() + fields.value(12).toLongLong();  // fields 14 and 15 of stat
}

long long RssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;

  double infoWall = 0, infoFloor = 0;
  // 1. info against its floor.
  {
    SimProcess sim;
    if (!sim.start()) return 1;
    const QString config = Config(dir, sim);
    std::vector<double> ratios, walls, floors;
    for (int i = 0; i < 7; ++i) {
      QProcess p;
      QElapsedTimer t;
      t.start();
      p.start(kKestrin, {"info", "--config", config, "--trace"});
      p.waitForFinished(10000);
      const double wall = static_cast<double>(t.nsecsElapsed()) / 1e6;
      const QByteArray trace = p.readAllStandardError();
      double exchanges = 0;
      static const QRegularExpression done(R"( (ok|timeout|checksum|incomplete) (\d+) ms$)",
                                           QRegularExpression::MultilineOption);
      for (auto it = done.globalMatch(trace); it.hasNext();) exchanges += it.next().captured(2).toDouble();
      if (p.exitCode() != 0 || exchanges == 0) {
        std::cerr << "info failed: " << trace.constData() << "\n";
        return 1;
      }
      walls.push_back(wall);
      floors.push_back(kInfoPausesMs + exchanges);
      ratios.push_back(wall / (kInfoPausesMs + exchanges));
    }
    std::cout << "kestrin info: wall " << Median(walls) << " ms, floor " << Median(floors)
              << " ms (300 ms pauses + exchanges), ratio " << Median(ratios) << " (target <= 1.05)\n";
    infoWall = Median(walls);
    infoFloor = Median(floors);
  }

  // 2. Process start to the first byte on the wire, beside the time the
  // same program takes to load and exit at once (--help: the dynamic loading
  // of Qt and the argument parsing, nothing more).
  {
    std::vector<double> loads;
    for (int i = 0; i < 7; ++i) {
      QProcess p;
      p.setStandardOutputFile(QProcess::nullDevice());
      QElapsedTimer t;
      t.start();
      p.start(kKestrin, {"--help"});
      p.waitForFinished(5000);
      loads.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::cout << "kestrin --help (load, parse, exit): " << Median(loads) << " ms; info ratio without it: "
              << (infoWall - Median(loads)) / infoFloor << "\n";
    std::vector<double> firsts;
    for (int i = 0; i < 7; ++i) {
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
      const QString slave = QString::fromLocal8Bit(ptsname(master));
      QProcess p;
      QElapsedTimer t;
      t.start();
      p.start(kKestrin, {"info", "--device", slave, "--config", dir.filePath("none.conf")});
      pollfd pfd{master, POLLIN, 0};
      double first = -1;
      while (t.elapsed() < 3000) {
        if (poll(&pfd, 1, 3000) > 0 && (pfd.revents & POLLIN)) {
          char b;
          if (::read(master, &b, 1) == 1) {
            first = static_cast<double>(t.nsecsElapsed()) / 1e6;
            break;
          }
          QThread::msleep(1);  // the slave is not open yet (POLLHUP)
        }
      }
      ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
      p.waitForFinished(3000);
      ::close(master);
      if (first < 0) return 1;
      firsts.push_back(first - kMandatedBeforeFirstByteMs);
    }
    std::cout << "process start to first byte: " << Median(firsts) + kMandatedBeforeFirstByteMs
              << " ms, less the 100 ms pause before the probe: " << Median(firsts) << " ms (target <= 30)\n";
  }

  // 3. read: CPU share and resident memory.
  {
    SimProcess sim({"--tags", "0012D687,FFFFFFFF"});
    if (!sim.start()) return 1;
    const QString config = Config(dir, sim);
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(kKestrin, {"read", "--config", config, "--format", "jsonl", "--quiet"});
    if (!p.waitForStarted(3000)) return 1;
    QThread::msleep(1000);
    const long long c0 = CpuTicks(p.processId());
    QElapsedTimer t;
    t.start();
    QThread::msleep(8000);
    const long long c1 = CpuTicks(p.processId());
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    const long long rss = RssKb(p.processId());
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    p.waitForFinished(3000);
    const double cpu = 100.0 * static_cast<double>(c1 - c0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    std::cout << "kestrin read: CPU " << cpu << " % of one core (target <= 1), RSS " << rss / 1024.0
              << " MB (target <= 20), reads answered " << sim.received().size() << " in "
              << seconds + 1 << " s\n";
  }
  return 0;
}
