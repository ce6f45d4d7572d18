/*
 * Sweeps every mapped port at once, each on its own QThread with a new port, map, clock, link and
 * state. The threads share only the sweep order and a locked traffic observer. Ports that lead to
 * one canonical device are swept once, and the later ones are marked SameDevice. ScanAllPorts
 * waits for every thread, then fills in each find's port, device and by-id name, in the request's
 * port order.
 */
#include "app/scan_all.h"

#include <QFileInfo>
#include <QThread>
#include <exception>
#include <memory>
#include <mutex>

#include "core/settings_store.h"
#include "core/state.h"
#include "link/link.h"
#include "link/port_details.h"
#include "link/qt_clock.h"
#include "link/qt_port.h"
#include "reader/port_sweep.h"

namespace kestrin::app {

namespace {

// A port's sweep stores nothing.
class NoSettings : public SettingsStore {
 public:
  void LoadSettings(SharedState&) override {}
  // Loading leaves the state as constructed; saving stores nothing and reports false.
  bool SaveScanSettings(const SharedState&) override { return false; }
  void SaveLanguage(const SharedState&) override {}
};

// Hands the records of every port's thread to one observer, one at a time.
class SerialObserver : public link::TrafficObserver {
 public:
  explicit SerialObserver(link::TrafficObserver& to) : to_(to) {}
  void record(const link::TrafficRecord& r) override {
    // The lock lets the wrapped observer receive one record at a time from all the sweeping
    // threads.
    const std::lock_guard<std::mutex> lock(mutex_);
    to_.record(r);
  }

 private:
  link::TrafficObserver& to_;
  std::mutex mutex_;
};

// None and Other both fall through to Other.
PortFind::Reason ReasonOf(link::OpenError::Kind kind) {
  switch (kind) {
    case link::OpenError::Busy:
    case link::OpenError::InUse: return PortFind::Busy;
    case link::OpenError::Permission: return PortFind::Denied;
    case link::OpenError::Missing:
    case link::OpenError::NotMapped: return PortFind::Missing;
    case link::OpenError::NulInPath: return PortFind::NulInPath;
    case link::OpenError::None:
    case link::OpenError::Other: break;
  }
  return PortFind::Other;
}

// One port's sweep, on the calling thread, with parts of its own.
PortFind SweepOne(int number, const std::string& device, const std::vector<int>& order,
                  link::TrafficObserver* traffic) {
  link::QtPort port;
  link::FixedPortMap map({{number, device}});
  link::EventLoopClock clock;
  link::ProcessEventsHook hook;
  link::Link link(port, map, clock, hook);
  // A null observer leaves the link without one.
  if (traffic) link.setTrafficObserver(traffic);
  // A new SharedState, so no sweep sees another's state or the application's.
  SharedState state;
  NoSettings settings;
  reader::OpContext context{link, state, settings};
  const reader::PortSweep sweep = reader::SweepPort(context, number, order);

  PortFind find;
  switch (sweep.state) {
    case reader::PortSweep::Found: find.kind = PortFind::Found; break;
    case reader::PortSweep::NoVersion: find.kind = PortFind::NoVersion; break;
    case reader::PortSweep::NoReader: find.kind = PortFind::NoReader; break;
    case reader::PortSweep::NotOpened:
      // A port that did not open becomes NotProbed, carrying the reason mapped from the error kind
      // and the system's own text.
      find.kind = PortFind::NotProbed;
      find.reason = ReasonOf(sweep.openError.kind);
      find.systemText = sweep.openError.reason;
      break;
  }
  // With index -1 the find keeps index -1 and an empty speed.
  if (sweep.index >= 0) {
    find.index = sweep.index;
    find.speed = link::BaudSpecs[static_cast<size_t>(sweep.index)];
  }
  find.id = sweep.id;
  find.serial = sweep.serial;
  find.version = sweep.version;
  return find;
}

}  // namespace

std::vector<PortFind> ScanAllPorts(const ScanAllRequest& request) {
  const std::vector<int> order = reader::SweepOrder(request.firstIndex, request.onlyFirst);
  // The wrapper lives until return, after every thread has been waited for.
  std::unique_ptr<SerialObserver> traffic;
  if (request.traffic) traffic = std::make_unique<SerialObserver>(*request.traffic);

  // All finds are allocated first, so the vector never reallocates and each thread writes through
  // a pointer to its own element.
  std::vector<PortFind> finds(request.ports.size());
  std::vector<std::unique_ptr<QThread>> threads;
  threads.reserve(request.ports.size());
  std::map<QString, int> swept;  // canonical device -> the first port number leading to it
  size_t slot = 0;
  for (const auto& [number, device] : request.ports) {
    PortFind* out = &finds[slot++];
    // Two names of one device would take turns at it: it is swept once. A
    // path with a NUL byte names no file: its sweep says so.
    const QString path = QString::fromStdString(device);
    const bool nul = device.find('\0') != std::string::npos;
    // A NUL path skips QFileInfo. A path that does not resolve gives an empty canonical path, and
    // the raw path is used as the key. Example: a link to /dev/ttyUSB0 after COM3's /dev/ttyUSB0
    // gets "the device of COM3".
    const QString canonical = nul ? QString() : QFileInfo(path).canonicalFilePath();
    const auto [first, isNew] = swept.emplace(canonical.isEmpty() ? path : canonical, number);
    if (!isNew) {
      out->kind = PortFind::NotProbed;
      out->reason = PortFind::SameDevice;
      out->systemText = "the device of COM" + std::to_string(first->second);
      continue;
    }
    const int n = number;
    // The device is copied into the thread; order is taken by reference, which holds because every
    // thread is waited for before order goes out of scope.
    threads.emplace_back(QThread::create([out, n, device = device, &order, observer = traffic.get()] {
      try {
        *out = SweepOne(n, device, order, observer);
      } catch (const std::exception& e) {
        *out = {};
        // After an exception the find is reset, then marked NotProbed for Other with the
        // exception's text.
        out->kind = PortFind::NotProbed;
        out->reason = PortFind::Other;
        out->systemText = e.what();
      }
    }));
    threads.back()->start();
  }
  // The threads are joined before the details below are filled in, so no sweep is still running.
  for (const std::unique_ptr<QThread>& t : threads) t->wait();

  // What the system knows of each device, once the ports are free again.
  slot = 0;
  for (const auto& [number, device] : request.ports) {
    PortFind& find = finds[slot++];
    find.port = number;
    find.device = device;
    find.byId = link::ByIdName(device);
  }
  return finds;
}

}  // namespace kestrin::app
