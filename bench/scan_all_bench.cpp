// scan --all against one port's full sweep, in one run: 16 mapped ports, ten
// of them simulated readers at different speeds and six silent, searched at
// once by `kestrin scan --all`; against the window's scan (`kestrin scan`)
// sweeping one silent port at the twelve serial settings. Rounds alternate
// the two; the medians and their ratio are printed, with the peak thread
// count and resident memory of scan --all.
//
//   scan_all_bench [ROUNDS]   (default 3)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "e2e/sim_process.h"

namespace {

struct Run {
  double ms = 0;
  int code = -1;
  int peakThreads = 0;
  long peakRssKb = 0;
  QByteArray out;
};

// The value of a "Name:   N kB" line of /proc/PID/status.
long StatusValue(qint64 pid, const QByteArray& name) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed().split(' ').first().toLong();
  return 0;
}

Run Kestrin(const QStringList& args) {
  Run r;
  QProcess p;
  QElapsedTimer t;
  t.start();
  p.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args);
  if (!p.waitForStarted(10000)) return r;
  const qint64 pid = p.processId();
  while (!p.waitForFinished(20)) {
    r.peakThreads = std::max(r.peakThreads, static_cast<int>(StatusValue(pid, "Threads")));
    r.peakRssKb = std::max(r.peakRssKb, StatusValue(pid, "VmRSS"));
    if (t.elapsed() > 300000) {
      p.kill();
      p.waitForFinished();
      return r;
    }
  }
  r.ms = static_cast<double>(t.elapsed());
  r.code = p.exitCode();
  r.out = p.readAllStandardOutput();
  return r;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  QFile f(dir.filePath(name));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
  return f.fileName();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  const int readerSpeeds[] = {0, 2, 4, 6, 8, 10, 1, 3, 9, 11};
  std::vector<std::unique_ptr<SimProcess>> sims;
  QByteArray ports = "[Ports]\n";
  for (int n = 1; n <= 16; ++n) {
    QStringList args;
    if (n <= 10) {
      args = {"--speed", QString::number(readerSpeeds[n - 1]), "--serial", QString("KTBENCH%1").arg(n % 10)};
    } else {
      args = {"--fault", "silent"};
    }
    sims.push_back(std::make_unique<SimProcess>(args));
    if (!sims.back()->start()) {
      std::fprintf(stderr, "scan_all_bench: kestrin-sim did not start\n");
      return 1;
    }
    ports += QString("COM%1=%2\n").arg(n).arg(sims.back()->link()).toUtf8();
  }
  QTemporaryDir dir;
  const QString all = WriteFile(dir, "all.conf", ports);
  const QString one = WriteFile(dir, "one.conf", "[Ports]\nCOM1=" + sims.back()->link().toUtf8() + "\n");

  std::vector<double> single, every;
  int threads = 0;
  long rss = 0;
  for (int round = 0; round < rounds; ++round) {
    const Run s = Kestrin({"scan", "--config", one, "--no-save", "--quiet"});
    const Run a = Kestrin({"scan", "--all", "--config", all, "--no-save", "--json", "--quiet"});
    int found = 0;
    for (const QJsonValue& v : QJsonDocument::fromJson(a.out).array()) found += v["state"].toString() == "found";
    if (s.code != 4 || a.code != 0 || found != 10) {
      std::fprintf(stderr, "scan_all_bench: unexpected outcome (single %d, all %d, %d readers found)\n", s.code,
                   a.code, found);
      return 1;
    }
    single.push_back(s.ms);
    every.push_back(a.ms);
    threads = std::max(threads, a.peakThreads);
    rss = std::max(rss, a.peakRssKb);
    std::printf("round %d: one port's full sweep %.0f ms, scan --all of 16 ports %.0f ms\n", round + 1, s.ms, a.ms);
  }
  const double s = kestrin::bench::Median(single), a = kestrin::bench::Median(every);
  std::printf("one port's full sweep (kestrin scan, 1 silent port, 12 settings): median %.0f ms\n", s);
  std::printf("scan --all, 16 ports (10 readers, 6 silent): median %.0f ms\n", a);
  std::printf("ratio %.2f (at most 1.25 wanted)\n", a / s);
  std::printf("scan --all: at most %d threads, %ld kB resident\n", threads, rss);
  return a / s <= 1.25 ? 0 : 1;
}
