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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int readers = argc > 1 ? atoi(argv[1]) : 20;
  const int seconds = argc > 2 ? atoi(argv[2]) : 20;
  const int brokerNice = argc > 3 ? atoi(argv[3]) : 0;
  const QString kestrin = QStringLiteral(KESTRIN_BIN_DIR "/kestrin");
  const QString baseline = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
  // Which build bridge i runs: with a baseline, every second one runs it;
  // the readers past `readers` are read without a bridge.
  auto isBaseline = [&](size_t i) { return !baseline.isEmpty() && i % 2 == 1 && i < static_cast<size_t>(readers); };
  const int alone = baseline.isEmpty() ? 0 : 2;
  auto isAlone = [&](size_t i) { return i >= static_cast<size_t>(readers); };

  Broker broker;
  if (!broker.start()) return std::fprintf(stderr, "mosquitto did not start\n"), 1;
  if (brokerNice != 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(broker.pid()), brokerNice) != 0)
    return std::fprintf(stderr, "cannot set the broker's priority (root needed below 0)\n"), 1;
  Subscriber sub(broker.port(), "fleet/+/tags");
  if (!sub.start()) return std::fprintf(stderr, "the subscriber did not connect\n"), 1;
  ProbePublisher bare(broker.port());
  if (!bare.ok()) return std::fprintf(stderr, "the probe publisher did not connect\n"), 1;
  const QString probeTopic = QStringLiteral("fleet/_probe/tags");

  QTemporaryDir queues;  // the bridges' queues on disk, one folder per reader
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::unique_ptr<QProcess>> bridges;
  for (int i = 0; i < readers + alone; ++i) {
    auto sim = std::make_unique<SimProcess>(QStringList{"--serial", QStringLiteral("KF%1").arg(i, 6, 10, QChar('0'))});
    if (!sim->start()) return std::fprintf(stderr, "kestrin-sim %d did not start\n", i), 1;
    auto bridge = std::make_unique<QProcess>();
    bridge->setStandardOutputFile(QProcess::nullDevice());
    bridge->setStandardErrorFile(QProcess::nullDevice());
    QStringList args{"read", "--device", sim->link(), "--speed", "19200,n,8,1"};
    if (!isAlone(static_cast<size_t>(i))) args << "--mqtt" << broker.url("fleet") << "--mqtt-queue-dir" << queues.path();
    bridge->start(isBaseline(static_cast<size_t>(i)) ? baseline : kestrin, args);
    if (!bridge->waitForStarted()) return std::fprintf(stderr, "%s did not start\n", qPrintable(kestrin)), 1;
    sims.push_back(std::move(sim));
    bridges.push_back(std::move(bridge));
  }
  // Warm up: every bridge has delivered reads.
  const bool warm = sub.waitFor([&](const QList<Received>& all) {
    QSet<QString> topics;
    for (const Received& r : all) topics.insert(r.topic);
    return topics.size() >= readers;
  }, 30000);
  if (!warm) return std::fprintf(stderr, "not every bridge delivered within 30 s\n"), 1;

  std::vector<double> cpu0, written0;
  for (auto& b : bridges) {
    cpu0.push_back(ProcessCpuMs(b->processId()));
    written0.push_back(ProcessWriteBytes(b->processId()));
  }
  double simCpu0 = 0;
  for (auto& s : sims) simCpu0 += ProcessCpuMs(s->pid());
  const double brokerCpu0 = ProcessCpuMs(broker.pid());
  const auto [busy0, total0] = MachineTicks();
  const qsizetype first = sub.received().size();
  // The machine's own lateness over the same time, as the baseline of the
  // latency: how late an ordinary thread wakes from a 2 ms sleep.
  std::atomic<bool> measuring{true};
  std::vector<double> lateness;
  std::thread probe([&] {
    using Clock = std::chrono::steady_clock;
    while (measuring) {
      const auto before = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lateness.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count() - 2.0);
    }
  });
  bare.start(probeTopic.toUtf8());
  const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
  QTest::qWait(seconds * 1000);
  const qint64 t1 = QDateTime::currentMSecsSinceEpoch();
  measuring = false;
  probe.join();
  bare.stop();
  const QList<Received> all = sub.received();
  const auto [busy1, total1] = MachineTicks();
  double simCpu = -simCpu0;
  for (auto& s : sims) simCpu += ProcessCpuMs(s->pid());
  const double brokerCpu = ProcessCpuMs(broker.pid()) - brokerCpu0;
  std::vector<double> cpu, rss, baseCpu, aloneCpu;
  double written = 0;
  for (size_t i = 0; i < bridges.size(); ++i) {
    const double share = (ProcessCpuMs(bridges[i]->processId()) - cpu0[i]) / static_cast<double>(t1 - t0) * 100.0;
    if (isAlone(i)) {
      aloneCpu.push_back(share);
      continue;
    }
    if (isBaseline(i)) {
      baseCpu.push_back(share);
      continue;
    }
    written += ProcessWriteBytes(bridges[i]->processId()) - written0[i];
    cpu.push_back(share);
    rss.push_back(ProcessRssMb(bridges[i]->processId()));
  }
  std::vector<double> latency, bareLatency;
  qsizetype reads = 0, ownReads = 0;
  QSet<QString> baseTopics;  // the readers whose bridge runs the baseline
  for (int i = 0; i < readers; ++i)
    if (isBaseline(static_cast<size_t>(i))) baseTopics.insert(QStringLiteral("fleet/KF%1/tags").arg(i, 6, 10, QChar('0')));
  for (qsizetype i = first; i < all.size(); ++i) {
    const QDateTime read = QDateTime::fromString(all[i].json().value("time").toString(), Qt::ISODateWithMs);
    const bool fromProbe = all[i].topic == probeTopic;
    if (!fromProbe) ++reads;
    if (!fromProbe && !baseTopics.contains(all[i].topic)) ++ownReads;
    if (read.isValid())
      (fromProbe ? bareLatency : latency).push_back(static_cast<double>(all[i].arrivedMs - read.toMSecsSinceEpoch()));
  }
  for (auto& b : bridges)
    if (b->processId() > 0) ::kill(static_cast<pid_t>(b->processId()), SIGTERM);
  for (auto& b : bridges) b->waitForFinished(15000);

  const double delivered = static_cast<double>(reads) * 1000.0 / static_cast<double>(t1 - t0);
  std::printf("readers %d, %d s: %.1f reads/s delivered (%.1f per reader)\n", readers, seconds, delivered,
              delivered / readers);
  std::printf("latency read -> subscriber: p50 %.0f ms, p99 %.0f ms, max %.0f ms (%zu reads)\n",
              Percentile(latency, 0.5), Percentile(latency, 0.99), Percentile(latency, 1.0), latency.size());
  std::printf("the broker and subscriber alone: a bare client's QoS 1 publications took p50 %.0f ms, p99 %.0f ms, "
              "max %.0f ms (%zu)\n",
              Percentile(bareLatency, 0.5), Percentile(bareLatency, 0.99), Percentile(bareLatency, 1.0),
              bareLatency.size());
  std::printf("the machine meanwhile: a thread waking from a 2 ms sleep was late by p50 %.1f ms, p99 %.1f ms, max %.0f ms\n",
              Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0));
  std::printf("per bridge: CPU %.3f %% of a core (max %.3f), RSS %.1f MB (max %.1f)\n",
              kestrin::bench::Median(cpu), *std::max_element(cpu.begin(), cpu.end()), kestrin::bench::Median(rss),
              *std::max_element(rss.begin(), rss.end()));
  if (!baseCpu.empty())
    std::printf("baseline (%zu bridges of %s): CPU %.3f %% of a core (max %.3f); this build / baseline: %.2f\n",
                baseCpu.size(), qPrintable(baseline), kestrin::bench::Median(baseCpu),
                *std::max_element(baseCpu.begin(), baseCpu.end()),
                kestrin::bench::Median(cpu) / std::max(kestrin::bench::Median(baseCpu), 1e-9));
  if (!aloneCpu.empty()) {
    const double reading = kestrin::bench::Median(aloneCpu);
    const double own = kestrin::bench::Median(cpu) - reading, base = kestrin::bench::Median(baseCpu) - reading;
    std::printf("the reading alone (%zu readers without a bridge): CPU %.3f %% of a core; the bridge's own share: "
                "%.3f %%, baseline %.3f %%, ratio %.2f\n",
                aloneCpu.size(), reading, own, base, own / std::max(base, 1e-9));
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("machine: %.0f %% of its %ld cores busy; the simulated readers took %.1f %% of a core each, the broker "
              "(nice %d) %.1f %%\n",
              total1 > total0 ? (busy1 - busy0) / (total1 - total0) * 100.0 : 0.0, cores,
              simCpu / static_cast<double>(t1 - t0) * 100.0 / readers, brokerNice,
              brokerCpu / static_cast<double>(t1 - t0) * 100.0);
  std::printf("disk: %.0f bytes written per read delivered (the queue's write-ahead log, synced at least once a second)\n",
              ownReads > 0 ? written / static_cast<double>(ownReads) : 0.0);
  return 0;
}
