// Reader operations and tag reading against kestrin-sim on pseudo-terminals,
// each measured against its floor: the pauses the operation must take, plus
// the reply time-outs of the exchanges that go unanswered, plus the wire time
// (none on a pseudo-terminal).
//
//  1. Set Gain (200 ms, probe, 200 ms, command): floor 2 x (200 + 9) ms.
//  2. A scan that finds the reader by the sweep at port 3 (ports 1 and 2 hold
//     silent readers, the lock unticked): 24 unanswered tries on each of ports
//     1 and 2, two per index tried before the reader's on port 3, each
//     100 + 9 + 120 ms; then the answered probe (100 + 9) and the version
//     (100 + 9 + 100). A pseudo-terminal does not carry parity, so a reader
//     at 38400,e,8,1 (index 7) answers already at 38400,n,8,1 (index 6); the
//     scan is measured for a reader at index 7 and one at index 9.
//  3. Continuous tag reading (5 s): the interval between polls against 80 x 1 ms
//     plus the exchange, and the CPU time used per second of reading.
#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <sys/resource.h>

#include "bench/bench_util.h"
#include "e2e/sim_process.h"
#include "app/frontend.h"
#include "shell/frm_module.h"
#include "core/ini_settings_store.h"
#include "shell/tone.h"

using namespace kestrin;
using namespace kestrin::bench;

namespace {

struct Silent : TonePlayer {
  int tagTones = 0;
  void play(Tone t) override { tagTones += t.ms == 30; }
};

// Time stamps of the frames the tool sent, seen at the port.
struct StampingPort : link::QtPort {
  std::vector<Wall::time_point> frames;
  void write(const uint8_t* data, size_t n) override {
    if (n && data[0] == '\t') frames.push_back(Wall::now());
    QtPort::write(data, n);
  }
};

// The real window, offscreen, wired as the program wires it.
struct World {
  // A found reader at port 3, 38400,e,8,1.
  void foundAt3(const std::string& device) {
    map.set(3, device);
    state.ReaderFound = true;
    state.ScanCommNo = 3;
    state.ScanBaudRate = "38400,e,8,1";
    state.ScanBaudRateNo = 7;
  }
  QTemporaryDir dir;
  SharedState state;
  IniSettingsStore store{dir.filePath("Kestrin_Tools.conf").toStdString()};
  Silent tones;
  TfrmModule view{state, store, tones};
  app::Frontend controller{view, state, store, {std::make_unique<StampingPort>(), std::make_unique<link::FixedPortMap>(), nullptr}};
  link::Link& link = controller.link();
  StampingPort& port = static_cast<StampingPort&>(link.port());
  link::FixedPortMap& map = static_cast<link::FixedPortMap&>(controller.portMap());
  World() {
    view.setController(&controller);
    view.show();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTextStream out(stdout);

  SimProcess silent1({"--fault", "silent"}), silent2({"--fault", "silent"});
  SimProcess reader({"--speed", "7"});
  if (!silent1.start() || !silent2.start() || !reader.start()) {
    out << "cannot start kestrin-sim\n";
    return 1;
  }

  {
    World w;
    w.foundAt3(reader.device().toStdString());
    std::vector<double> ratios;
    for (int i = 0; i < 10; ++i) {
      const auto t0 = Wall::now();
      w.controller.click(Ctl::btnGain);
      const double wall = Ms(Wall::now() - t0);
      if (w.view.caption(Ctl::pnMsg) != "Set Gain Ok") {
        out << "Set Gain failed\n";
        return 1;
      }
      ratios.push_back(wall / (2 * (200 + 9)));
    }
    std::sort(ratios.begin(), ratios.end());
    out << "Set Gain: wall / floor (418 ms), median of 10: " << ratios[5] << "\n";
  }

  for (int speed : {7, 9}) {
    SimProcess target({"--speed", QString::number(speed)});
    if (!target.start()) return 1;
    World w;
    w.map.set(1, silent1.device().toStdString());
    w.map.set(2, silent2.device().toStdString());
    w.map.set(3, target.device().toStdString());
    w.view.findChild<QAbstractButton*>("chkLock")->setChecked(false);
    const auto t0 = Wall::now();
    w.controller.click(Ctl::btnScan);
    const double wall = Ms(Wall::now() - t0);
    if (!w.state.ReaderFound || w.state.ScanCommNo != 3) {
      out << "scan did not find the reader at port 3\n";
      return 1;
    }
    const int index = w.state.ScanBaudRateNo;
    const double floor = (24 + 24 + 2 * index) * (100 + 9 + 120) + (100 + 9) + (100 + 9 + 100);
    out << "Scan, reader at index " << speed << " found at port 3 index " << index << ": wall "
        << wall << " ms, floor " << floor << " ms, ratio " << wall / floor << "\n";
  }

  {
    World w;
    w.foundAt3(reader.device().toStdString());
    double cpu0 = 0, cpu = 0, wall = 0;
    Wall::time_point t0;
    QTimer::singleShot(500, [&] {
      cpu0 = CpuMs();
      t0 = Wall::now();
    });
    QTimer::singleShot(5500, [&] {
      cpu = CpuMs() - cpu0;
      wall = Ms(Wall::now() - t0);
      w.controller.click(Ctl::btnReadCard);
    });
    w.controller.click(Ctl::btnReadCard);
    const int tags = w.tones.tagTones;
    std::vector<double> gaps;
    for (size_t i = 2; i < w.port.frames.size(); ++i) gaps.push_back(Ms(w.port.frames[i] - w.port.frames[i - 1]));
    std::sort(gaps.begin(), gaps.end());
    // The exchange: the frame's pauses (9 ms) and the reply.
    const double floor = 80 + 9;
    out << "Tag reading for " << wall / 1000 << " s: " << gaps.size() + 1 << " polls, " << tags
        << " tags; poll interval median " << gaps[gaps.size() / 2] << " ms, max " << gaps.back()
        << " ms, floor " << floor << " ms, ratio " << gaps[gaps.size() / 2] / floor
        << "; CPU " << 100.0 * cpu / wall << "% of one core\n";
  }
  return 0;
}
