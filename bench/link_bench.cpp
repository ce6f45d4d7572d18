// The exchange against kestrin-sim on a pseudo-terminal.
//
// (a) An answered Transact("A00B"): its wall time minus the pauses it must
//     take (1 ms after each of four single bytes, 5 ms after the block) and
//     minus the wire time (none on a pseudo-terminal, which passes bytes at
//     once whatever the speed). The baseline, measured in the same run, is a
//     bare exchange on the same device: write the frame, poll() until the CR.
// (b) The CPU time the tool uses while waiting out a silent reader's 120 ms.
// (c) The answered exchange with and without a traffic recorder attached (the
//     traffic monitor's ring, its window closed), in alternate rounds of the
//     same run: the ratio of the two medians.
#include <QCoreApplication>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "link/link.h"
#include "link/qt_clock.h"
#include "link/qt_port.h"
#include "link/traffic_recorder.h"
#include "bench/bench_util.h"
#include "e2e/sim_process.h"

using namespace kestrin::link;
using namespace kestrin::bench;

namespace {

// A clock that records how long its pauses really took.
struct MeasuredClock : SteadyClock {
  double slept = 0;
  void sleepMs(int ms) override {
    const auto t0 = Wall::now();
    SteadyClock::sleepMs(ms);
    slept += Ms(Wall::now() - t0);
  }
};

// The tool's link to the simulator's device as COM1, its pauses taken by clock.
struct SimLink {
  SimLink(const SimProcess& sim, Clock& clock)
      : map({{1, sim.device().toStdString()}}), link(port, map, clock, hook) {}
  QtPort port;
  FixedPortMap map;
  ProcessEventsHook hook;
  Link link;
};

// The bare exchange: the same frame written at once, then poll() and read()
// until the CR.
double BareExchange(const std::string& device, speed_t speed) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
  const std::vector<uint8_t> frame = CommandFrame("A00B");
  const auto t0 = Wall::now();
  tcflush(fd, TCIOFLUSH);
  if (::write(fd, frame.data(), frame.size()) < 0) return -1;
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) break;
    if (::read(fd, &c, 1) == 1 && c == '\r') break;
  }
  const double ms = Ms(Wall::now() - t0);
  ::close(fd);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;

  for (const char* spec : {"19200,e,8,1", "115200,n,8,1"}) {
    const int speed = std::string(spec).rfind("19200", 0) == 0 ? 5 : 10;
    SimProcess sim({"--speed", QString::number(speed)});
    if (!sim.start()) {
      out << "cannot start kestrin-sim\n";
      return 1;
    }
    MeasuredClock clock;
    SimLink tool(sim, clock);
    Link& link = tool.link;

    std::vector<double> overhead, nominal, bare;
    for (int i = 0; i < rounds; ++i) {
      // The bare exchange needs the device to itself.
      bare.push_back(BareExchange(sim.device().toStdString(), speed == 5 ? B19200 : B115200));
      if (!link.OpenPort(1, spec)) {
        out << "open failed\n";
        return 1;
      }
      clock.slept = 0;
      const auto t0 = Wall::now();
      const bool ok = link.Transact("A00B");
      const double wall = Ms(Wall::now() - t0);
      link.ClosePort();
      if (!ok) {
        out << "unanswered exchange\n";
        return 1;
      }
      overhead.push_back(wall - clock.slept);
      nominal.push_back(wall - 9.0);
    }
    out << "answered Transact at " << spec << " over " << rounds << " rounds (ms, median):\n"
        << "  wall minus the pauses as slept      " << Median(overhead) << "\n"
        << "  wall minus the nominal 9 ms pauses  " << Median(nominal) << "\n"
        << "  baseline: bare write+poll exchange  " << Median(bare) << "\n"
        << "  ratio (wall - slept) / bare         " << Median(overhead) / Median(bare) << "\n";
  }

  {
    SimProcess sim;
    if (!sim.start()) return 1;
    SteadyClock clock;
    SimLink tool(sim, clock);
    Link& link = tool.link;
    // The recorder, with the time its record() takes counted.
    struct TimedRecorder : TrafficObserver {
      TrafficRecorder ring;
      double us = 0;
      void record(const TrafficRecord& r) override {
        const auto t0 = Wall::now();
        ring.record(r);
        us += Ms(Wall::now() - t0) * 1000.0;
      }
    } recorder;
    if (!link.OpenPort(1, "19200,e,8,1")) return 1;
    std::vector<double> bare, recorded;
    // Warm up: the ring's slots get their storage once.
    link.setTrafficObserver(&recorder);
    for (int i = 0; i < 20; ++i) link.Transact("A00B");
    recorder.us = 0;
    for (int i = 0; i < 2 * rounds; ++i) {
      const bool record = i % 2 == 1;
      link.setTrafficObserver(record ? &recorder : nullptr);
      const auto t0 = Wall::now();
      if (!link.Transact("A00B")) return 1;
      (record ? recorded : bare).push_back(Ms(Wall::now() - t0));
    }
    link.ClosePort();
    out << "answered Transact, " << rounds << " rounds each (ms, median): without recorder " << Median(bare)
        << ", with recorder " << Median(recorded) << ", ratio " << Median(recorded) / Median(bare) << "\n"
        << "  the recorder's own time: " << recorder.us / rounds << " us an exchange\n";
  }

  {
    SimProcess sim({"--fault", "silent"});
    if (!sim.start()) return 1;
    SteadyClock clock;
    SimLink tool(sim, clock);
    Link& link = tool.link;
    if (!link.OpenPort(1, "19200,e,8,1")) return 1;
    std::vector<double> cpu, wall;
    for (int i = 0; i < 20; ++i) {
      const double c0 = CpuMs();
      const auto t0 = Wall::now();
      link.Transact("A00B");
      wall.push_back(Ms(Wall::now() - t0));
      cpu.push_back(CpuMs() - c0);
    }
    link.ClosePort();
    // The baseline: a thread that only sleeps for as long.
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i) {
      const double c0 = CpuMs();
      SteadyClock().sleepMs(130);
      idle.push_back(CpuMs() - c0);
    }
    out << "silent reader, 20 exchanges (ms, median): wall " << Median(wall) << ", CPU "
        << Median(cpu) << " (a bare 130 ms sleep: CPU " << Median(idle) << ")\n";
  }
  return 0;
}
