// A fleet of bridges on this machine: N simulated readers, one `kestrin read
// --mqtt` each (each with its queue on disk), one mosquitto, one subscriber.
// Reports the reads per second delivered, the latency from a read's arrival
// at its bridge (the record's "time") to the subscriber, the CPU and resident
// memory of each bridge, and the bytes each bridge wrote to disk per read.
// Two baselines over the same time: how late an ordinary thread wakes from a
// short sleep, and the latency of a bare libmosquitto client publishing to
// the same broker and subscriber (QoS 1, 50 messages/s) without a bridge.
//
//   mqtt_fleet [READERS [SECONDS [BROKER_NICE [BASELINE]]]]
//
// Default 20 readers, 20 s measured, the broker at the priority of an
// ordinary service (nice 0). Run it with 1, 20 and 100 readers to see how the
// figures scale; a BROKER_NICE below 0 shows how much of the latency is the
// broker waiting for a core. BASELINE: another build's `kestrin`; every
// second bridge runs it, and the CPU per bridge is given for each build and
// as a ratio, measured over the same seconds on the same machine; two more
// readers are then read without a bridge (the reading alone, whose CPU each
// bridge's figure includes), so that the bridges' own shares compare too.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <memory>
#include <signal.h>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <mosquitto.h>

#include "bench/bench_util.h"
#include "e2e/sim_process.h"
#include "mqtt/broker.h"
#include "mqtt/subscriber.h"

namespace {

// Time on a CPU of a process so far, every thread of it, in ms: the
// scheduler's own count (nanoseconds), finer than the clock ticks of
// /proc/PID/stat, which at 10 ms would round a bridge's share of 0.4 % over
// 30 s to a few ticks.
double ProcessCpuMs(qint64 pid) {
  double ns = 0;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
    if (f.open(QIODevice::ReadOnly)) ns += f.readAll().split(' ').value(0).toDouble();
  }
  return ns / 1e6;
}

double ProcessRssMb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// Bytes a process has caused to be written to storage so far.
double ProcessWriteBytes(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/io").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("write_bytes:")) return line.mid(12).trimmed().toDouble();
  return 0;
}

// The whole machine's busy and total time so far, in clock ticks (/proc/stat).
std::pair<double, double> MachineTicks() {
  QFile f(QStringLiteral("/proc/stat"));
  if (!f.open(QIODevice::ReadOnly)) return {0, 0};
  const QList<QByteArray> fields = f.readLine().simplified().split(' ');  // cpu user nice system idle iowait ...
  double busy = 0, total = 0;
  for (int i = 1; i < fields.size(); ++i) {
    const double v = fields[i].toDouble();
    total += v;
    if (i != 4 && i != 5) busy += v;  // neither idle nor iowait
  }
  return {busy, total};
}

// A bare MQTT client that publishes a record with only a "time" every 20 ms
// to PREFIX/_probe/tags: the latency the broker and the subscriber add alone.
class ProbePublisher {
 public:
  explicit ProbePublisher(int port) {
    mosquitto_lib_init();
    m_ = mosquitto_new("fleetprobe", true, nullptr);
    ok_ = m_ && mosquitto_connect(m_, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS &&
          mosquitto_loop_start(m_) == MOSQ_ERR_SUCCESS;
  }
  ~ProbePublisher() {
    stop();
    if (m_) {
      mosquitto_disconnect(m_);
      mosquitto_loop_stop(m_, false);
      mosquitto_destroy(m_);
    }
  }
  bool ok() const { return ok_; }
  void start(const QByteArray& topic) {
    thread_ = std::thread([this, topic] {
      while (running_) {
        const QByteArray payload =
            "{\"time\":\"" + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + "\"}";
        mosquitto_publish(m_, nullptr, topic.constData(), static_cast<int>(payload.size()), payload.constData(), 1,
                          false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  mosquitto* m_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The fleet's make-up: READERS bridges (every second one of BASELINE when
// given) and, with a baseline, two readers read without a bridge.
struct Fleet {
  int readers = 20;
  int seconds = 20;
  int brokerNice = 0;
  QString kestrin = QStringLiteral(KESTRIN_BIN_DIR "/kestrin");
  QString baseline;
  int alone() const { return baseline.isEmpty() ? 0 : 2; }
  bool isAlone(size_t i) const { return i >= static_cast<size_t>(readers); }
  bool isBaseline(size_t i) const { return !baseline.isEmpty() && i % 2 == 1 && !isAlone(i); }
  static QString serial(size_t i) { return QStringLiteral("KF%1").arg(i, 6, 10, QChar('0')); }

  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::unique_ptr<QProcess>> bridges;  // and the readers without one, last
};

// Starts a simulated reader and its `kestrin read` each; false, said, when
// one did not start.
bool StartFleet(Fleet& f, Broker& broker, const QString& queues) {
  for (size_t i = 0; i < static_cast<size_t>(f.readers + f.alone()); ++i) {
    auto sim = std::make_unique<SimProcess>(QStringList{"--serial", Fleet::serial(i)});
    if (!sim->start()) return std::fprintf(stderr, "kestrin-sim %zu did not start\n", i), false;
    auto bridge = std::make_unique<QProcess>();
    bridge->setStandardOutputFile(QProcess::nullDevice());
    bridge->setStandardErrorFile(QProcess::nullDevice());
    QStringList args{"read", "--device", sim->link(), "--speed", "19200,n,8,1"};
    if (!f.isAlone(i)) args << "--mqtt" << broker.url("fleet") << "--mqtt-queue-dir" << queues;
    const QString program = f.isBaseline(i) ? f.baseline : f.kestrin;
    bridge->start(program, args);
    if (!bridge->waitForStarted()) return std::fprintf(stderr, "%s did not start\n", qPrintable(program)), false;
    f.sims.push_back(std::move(sim));
    f.bridges.push_back(std::move(bridge));
  }
  return true;
}

// What each process had taken when the measurement began.
struct Start {
  std::vector<double> cpu, written;
  double simCpu = 0, brokerCpu = 0;
  std::pair<double, double> machine;
  qint64 atMs = 0;
};

Start TakeStart(const Fleet& f, const Broker& broker) {
  Start s;
  for (const auto& b : f.bridges) {
    s.cpu.push_back(ProcessCpuMs(b->processId()));
    s.written.push_back(ProcessWriteBytes(b->processId()));
  }
  for (const auto& sim : f.sims) s.simCpu += ProcessCpuMs(sim->pid());
  s.brokerCpu = ProcessCpuMs(broker.pid());
  s.machine = MachineTicks();
  s.atMs = QDateTime::currentMSecsSinceEpoch();
  return s;
}

// The bridges' CPU (% of a core) by build, their memory and their writes.
struct Shares {
  std::vector<double> cpu, rss, baseCpu, aloneCpu;
  double written = 0;
};

Shares SharesSince(const Fleet& f, const Start& s, double ms) {
  Shares out;
  for (size_t i = 0; i < f.bridges.size(); ++i) {
    const qint64 pid = f.bridges[i]->processId();
    const double share = (ProcessCpuMs(pid) - s.cpu[i]) / ms * 100.0;
    if (f.isAlone(i)) {
      out.aloneCpu.push_back(share);
    } else if (f.isBaseline(i)) {
      out.baseCpu.push_back(share);
    } else {
      out.written += ProcessWriteBytes(pid) - s.written[i];
      out.cpu.push_back(share);
      out.rss.push_back(ProcessRssMb(pid));
    }
  }
  return out;
}

// The reads received since `first`: the latencies of the bridges' and of
// the bare client's, and how many came from bridges of this build.
struct Deliveries {
  std::vector<double> latency, bareLatency;
  qsizetype reads = 0, ownReads = 0;
};

Deliveries DeliveriesOf(const Fleet& f, const QList<Received>& all, qsizetype first, const QString& probeTopic) {
  Deliveries d;
  QSet<QString> baseTopics;  // the readers whose bridge runs the baseline
  for (size_t i = 0; i < static_cast<size_t>(f.readers); ++i)
    if (f.isBaseline(i)) baseTopics.insert(QStringLiteral("fleet/%1/tags").arg(Fleet::serial(i)));
  for (qsizetype i = first; i < all.size(); ++i) {
    const QDateTime read = QDateTime::fromString(all[i].json().value("time").toString(), Qt::ISODateWithMs);
    const bool fromProbe = all[i].topic == probeTopic;
    if (!fromProbe) ++d.reads;
    if (!fromProbe && !baseTopics.contains(all[i].topic)) ++d.ownReads;
    if (read.isValid())
      (fromProbe ? d.bareLatency : d.latency).push_back(static_cast<double>(all[i].arrivedMs - read.toMSecsSinceEpoch()));
  }
  return d;
}

void PrintCpu(const Fleet& f, const Shares& s) {
  using kestrin::bench::Median;
  std::printf("per bridge: CPU %.3f %% of a core (max %.3f), RSS %.1f MB (max %.1f)\n", Median(s.cpu),
              *std::max_element(s.cpu.begin(), s.cpu.end()), Median(s.rss), *std::max_element(s.rss.begin(), s.rss.end()));
  if (s.baseCpu.empty()) return;
  std::printf("baseline (%zu bridges of %s): CPU %.3f %% of a core (max %.3f); this build / baseline: %.2f\n",
              s.baseCpu.size(), qPrintable(f.baseline), Median(s.baseCpu),
              *std::max_element(s.baseCpu.begin(), s.baseCpu.end()), Median(s.cpu) / std::max(Median(s.baseCpu), 1e-9));
  const double reading = Median(s.aloneCpu);
  const double own = Median(s.cpu) - reading, base = Median(s.baseCpu) - reading;
  std::printf("the reading alone (%zu readers without a bridge): CPU %.3f %% of a core; the bridge's own share: "
              "%.3f %%, baseline %.3f %%, ratio %.2f\n",
              s.aloneCpu.size(), reading, own, base, own / std::max(base, 1e-9));
}

void PrintLatencies(const Deliveries& d, const std::vector<double>& lateness) {
  std::printf("latency read -> subscriber: p50 %.0f ms, p99 %.0f ms, max %.0f ms (%zu reads)\n",
              Percentile(d.latency, 0.5), Percentile(d.latency, 0.99), Percentile(d.latency, 1.0), d.latency.size());
  std::printf("the broker and subscriber alone: a bare client's QoS 1 publications took p50 %.0f ms, p99 %.0f ms, "
              "max %.0f ms (%zu)\n",
              Percentile(d.bareLatency, 0.5), Percentile(d.bareLatency, 0.99), Percentile(d.bareLatency, 1.0),
              d.bareLatency.size());
  std::printf("the machine meanwhile: a thread waking from a 2 ms sleep was late by p50 %.1f ms, p99 %.1f ms, max %.0f ms\n",
              Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0));
}

// How late an ordinary thread wakes from a 2 ms sleep while it runs: the
// machine's own lateness, the baseline of the latency.
class LatenessProbe {
 public:
  LatenessProbe()
      : thread_([this] {
          using Clock = std::chrono::steady_clock;
          while (running_) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lateness_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count() - 2.0);
          }
        }) {}
  const std::vector<double>& stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return lateness_;
  }
  ~LatenessProbe() { stop(); }

 private:
  std::atomic<bool> running_{true};
  std::vector<double> lateness_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Fleet f;
  if (argc > 1) f.readers = atoi(argv[1]);
  if (argc > 2) f.seconds = atoi(argv[2]);
  if (argc > 3) f.brokerNice = atoi(argv[3]);
  if (argc > 4) f.baseline = QString::fromLocal8Bit(argv[4]);

  Broker broker;
  if (!broker.start()) return std::fprintf(stderr, "mosquitto did not start\n"), 1;
  if (f.brokerNice != 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(broker.pid()), f.brokerNice) != 0)
    return std::fprintf(stderr, "cannot set the broker's priority (root needed below 0)\n"), 1;
  Subscriber sub(broker.port(), "fleet/+/tags");
  if (!sub.start()) return std::fprintf(stderr, "the subscriber did not connect\n"), 1;
  ProbePublisher bare(broker.port());
  if (!bare.ok()) return std::fprintf(stderr, "the probe publisher did not connect\n"), 1;
  const QString probeTopic = QStringLiteral("fleet/_probe/tags");

  QTemporaryDir queues;  // the bridges' queues on disk, one folder per reader
  if (!StartFleet(f, broker, queues.path())) return 1;
  // Warm up: every bridge has delivered reads.
  const bool warm = sub.waitFor([&](const QList<Received>& all) {
    QSet<QString> topics;
    for (const Received& r : all) topics.insert(r.topic);
    return topics.size() >= f.readers;
  }, 30000);
  if (!warm) return std::fprintf(stderr, "not every bridge delivered within 30 s\n"), 1;

  const Start start = TakeStart(f, broker);
  const qsizetype first = sub.received().size();
  LatenessProbe lateness;
  bare.start(probeTopic.toUtf8());
  QTest::qWait(f.seconds * 1000);
  const double ms = static_cast<double>(QDateTime::currentMSecsSinceEpoch() - start.atMs);
  const std::vector<double>& late = lateness.stop();
  bare.stop();
  const auto [busy1, total1] = MachineTicks();
  const auto [busy0, total0] = start.machine;
  double simCpu = -start.simCpu;
  for (auto& s : f.sims) simCpu += ProcessCpuMs(s->pid());
  const double brokerCpu = ProcessCpuMs(broker.pid()) - start.brokerCpu;
  const Shares shares = SharesSince(f, start, ms);
  const Deliveries d = DeliveriesOf(f, sub.received(), first, probeTopic);
  for (auto& b : f.bridges)
    if (b->processId() > 0) ::kill(static_cast<pid_t>(b->processId()), SIGTERM);
  for (auto& b : f.bridges) b->waitForFinished(15000);

  const double delivered = static_cast<double>(d.reads) * 1000.0 / ms;
  std::printf("readers %d, %d s: %.1f reads/s delivered (%.1f per reader)\n", f.readers, f.seconds, delivered,
              delivered / f.readers);
  PrintLatencies(d, late);
  PrintCpu(f, shares);
  std::printf("machine: %.0f %% of its %ld cores busy; the simulated readers took %.1f %% of a core each, the broker "
              "(nice %d) %.1f %%\n",
              total1 > total0 ? (busy1 - busy0) / (total1 - total0) * 100.0 : 0.0, sysconf(_SC_NPROCESSORS_ONLN),
              simCpu / ms * 100.0 / static_cast<double>(f.sims.size()), f.brokerNice, brokerCpu / ms * 100.0);
  std::printf("disk: %.0f bytes written per read delivered (the queue's write-ahead log, synced at least once a second)\n",
              d.ownReads > 0 ? shares.written / static_cast<double>(d.ownReads) : 0.0);
  return 0;
}
