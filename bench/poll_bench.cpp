// Tag-polling pace and CPU of the real window, measured from outside the
// process: a child process runs the offscreen window reading tags from
// kestrin-sim; the poll times come from the simulator's log and the CPU time
// from /proc/PID/stat.
//
// Two runs in one go: "waits" (the program as it is: one serviced wait of
// 80 ms between polls) and, as the baseline, "passes" (the same program with
// the wait made of 80 passes of "service the window, sleep 1 ms", the way
// polls used to be paced).
//
//   poll_bench [SECONDS]     (default 20 per run)
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "app/frontend.h"
#include "bench/bench_util.h"
#include "core/ini_settings_store.h"
#include "e2e/sim_process.h"
#include "link/qt_clock.h"
#include "shell/frm_module.h"
#include "shell/tone.h"

using namespace kestrin;
using namespace kestrin::bench;

namespace {

struct Silent : TonePlayer {
  void play(Tone) override {}
};

// The old pacing: a pause of n ms is n passes of "handle the pending events,
// sleep 1 ms".
class PassesClock : public link::EventLoopClock {
 public:
  void sleepMs(int ms) override {
    if (ms < 80) return EventLoopClock::sleepMs(ms);
    for (int i = 0; i < ms; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// The child: the window reading tags for `seconds`, then leaving.
int Child(int argc, char** argv) {
  const std::string device = argv[2];
  const bool passes = std::string(argv[3]) == "passes";
  const int seconds = std::atoi(argv[4]);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  SharedState state;
  IniSettingsStore store(dir.filePath("Kestrin_Tools.conf").toStdString());
  Silent tones;
  TfrmModule window(state, store, tones);
  app::Frontend::Parts parts;
  parts.map = std::make_unique<link::FixedPortMap>(std::map<int, std::string>{{3, device}});
  if (passes) parts.clock = std::make_unique<PassesClock>();
  app::Frontend frontend(window, state, store, std::move(parts));
  window.setController(&frontend);
  window.show();
  state.ReaderFound = true;
  state.ScanCommNo = 3;
  state.ScanBaudRate = "19200,e,8,1";
  state.ScanBaudRateNo = 5;
  auto* read = window.findChild<QAbstractButton*>("btnReadCard");
  QTimer::singleShot(seconds * 1000, [read] { read->click(); });  // stop, handled during the reading
  QTimer::singleShot(0, [read] {
    read->click();  // the reading runs inside this click until stopped
    // Not quit(): that asks the windows to close, and the main window closes
    // by its Exit button only.
    QCoreApplication::exit(0);
  });
  return app.exec();
}

// User plus system CPU time of a process, in ms.
double ProcessCpuMs(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();  // utime, stime
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Figures {
  double medianInterval = 0;
  double cpuPercent = 0;
  int polls = 0;
};

Figures Run(const QString& self, const QString& mode, int seconds) {
  SimProcess sim;
  if (!sim.start()) return {};
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(self, {"--child", sim.device(), mode, QString::number(seconds + 2)});
  child.waitForStarted();
  QThread::msleep(1500);  // start-up and the first polls
  const double cpu0 = ProcessCpuMs(child.processId());
  const auto t0 = Wall::now();
  QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
  const double cpu1 = ProcessCpuMs(child.processId());
  const double wall = Ms(Wall::now() - t0);
  child.waitForFinished(10000);
  Figures f;
  f.cpuPercent = 100.0 * (cpu1 - cpu0) / wall;
  std::vector<double> intervals;
  qint64 last = -1;
  for (const SimRx& rx : sim.received()) {
    if (rx.command != "A00F") continue;
    if (last >= 0) intervals.push_back(double(rx.ms - last));
    last = rx.ms;
    ++f.polls;
  }
  f.medianInterval = Median(intervals);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc >= 5 && std::string(argv[1]) == "--child") return Child(argc, argv);
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  // The floor: 80 ms, the command frame's pauses (1 + 5 + 1 + 1 + 1 ms) and
  // the reply's arrival (well under a millisecond on a pseudo-terminal).
  const double floor = 80 + 9;
  out << "poll interval floor: " << floor << " ms (80 ms wait + 9 ms frame pauses + reply)\n";
  for (const char* mode : {"passes", "waits"}) {
    const Figures f = Run(QCoreApplication::applicationFilePath(), QString::fromLatin1(mode), seconds);
    out << mode << (QString::fromLatin1(mode) == "passes" ? " (baseline: 80 x 1 ms)" : " (one 80 ms wait)")
        << ": polls " << f.polls << ", median interval " << f.medianInterval << " ms, ratio to floor "
        << f.medianInterval / floor << ", CPU " << f.cpuPercent << " % of a core\n";
    out.flush();
  }
  return 0;
}
