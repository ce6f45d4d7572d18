// Requests through the bridge while it reads at full rate: kestrin read
// --mqtt --mqtt-control against kestrin-sim and mosquitto. Reports the time
// from a request's publication to its response (p50, p99) for a read of the
// RSSI level and a write of the gain, against the bound of one poll plus the
// operation's own floor (its two pauses) plus 50 ms; the reads per second
// before and during a burst of 100 requests; and whether the reads' seq kept
// its order without a gap.
//
//   control_bench [REQUESTS]   (default 40 of each kind)
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <signal.h>

#include "e2e/sim_process.h"
#include "mqtt/broker.h"
#include "mqtt/subscriber.h"
#include "radio/operations.h"
#include "reader/operations.h"

namespace {

const QString kReader = "KC000001";

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int TagsBetween(const Subscriber& sub, const QString& topic, qint64 from, qint64 to) {
  int n = 0;
  for (const Received& r : sub.on(topic))
    if (r.arrivedMs >= from && r.arrivedMs < to) ++n;
  return n;
}

bool HasResponse(const Subscriber& sub, const QString& topic, const QString& id) {
  for (const Received& r : sub.on(topic))
    if (r.json().value("id").toString() == id) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int requests = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
  Broker broker;
  if (!broker.start()) return std::fprintf(stderr, "mosquitto did not start\n"), 1;
  SimProcess sim({"--serial", kReader});
  if (!sim.start()) return std::fprintf(stderr, "kestrin-sim did not start\n"), 1;
  Subscriber sub(broker.port(), "site/#");
  if (!sub.start()) return std::fprintf(stderr, "the subscriber did not connect\n"), 1;
  QTemporaryDir state;
  QProcess bridge;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_STATE_HOME", state.path());
  bridge.setProcessEnvironment(env);
  bridge.setStandardOutputFile(QProcess::nullDevice());
  bridge.start(KESTRIN_BIN_DIR "/kestrin", {"read", "--device", sim.link(), "--speed", "19200,n,8,1", "--format",
                                            "jsonl", "--mqtt", broker.url("site"), "--mqtt-control", "--quiet"});
  const QString base = "site/" + kReader, tags = base + "/tags", response = base + "/response";
  if (!sub.waitFor([&](auto&) { return sub.on(tags).size() >= 20; }, 20000))
    return std::fprintf(stderr, "no reads reached the broker\n"), 1;

  // Reads per second with no request.
  const qint64 quietFrom = QDateTime::currentMSecsSinceEpoch();
  sub.waitFor([](auto&) { return false; }, 5000);
  const qint64 quietTo = QDateTime::currentMSecsSinceEpoch();
  const double quietRate = TagsBetween(sub, tags, quietFrom, quietTo) * 1000.0 / double(quietTo - quietFrom);

  // One request at a time: publication to response.
  struct Kind {
    const char* name;
    const char* topic;
    const char* body;
    int floorMs;
  };
  const Kind kinds[] = {{"get rssi_level", "/get", R"("get":"rssi_level")", 2 * kestrin::reader::kRadioPauseMs},
                        {"set gain", "/set", R"("set":{"gain":7})", 2 * kestrin::reader::kRadioPauseMs}};
  std::printf("control_bench: %d requests of each kind, reads at full rate (%.1f reads/s)\n", requests, quietRate);
  int seqId = 0;
  for (const Kind& k : kinds) {
    std::vector<double> ms;
    for (int i = 0; i < requests; ++i) {
      const QString id = QString("q%1").arg(++seqId);
      const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
      sub.publish(base + k.topic, QStringLiteral("{\"id\":\"%1\",%2}").arg(id, k.body).toUtf8());
      if (!sub.waitFor([&](auto&) { return HasResponse(sub, response, id); }, 10000))
        return std::fprintf(stderr, "no response to %s\n", qPrintable(id)), 1;
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const int bound = kestrin::radio::kPollIntervalMs + k.floorMs + 50;
    std::printf("  %-15s p50 %6.1f ms  p99 %6.1f ms  (one poll %d ms + floor %d ms + 50 ms = %d ms, plus the "
                "exchanges' own time)\n",
                k.name, Percentile(ms, 0.5), Percentile(ms, 0.99), kestrin::radio::kPollIntervalMs, k.floorMs, bound);
  }

  // A burst of 100 requests at once.
  const qint64 burstFrom = QDateTime::currentMSecsSinceEpoch();
  for (int i = 0; i < 100; ++i)
    sub.publish(base + "/get", QStringLiteral("{\"id\":\"b%1\",\"get\":\"rssi_level\"}").arg(i).toUtf8());
  if (!sub.waitFor([&](auto&) { return HasResponse(sub, response, "b99"); }, 120000))
    return std::fprintf(stderr, "the burst was not answered\n"), 1;
  const qint64 burstTo = QDateTime::currentMSecsSinceEpoch();
  const double burstRate = TagsBetween(sub, tags, burstFrom, burstTo) * 1000.0 / double(burstTo - burstFrom);
  std::printf("  burst of 100: answered in %.1f s; %.1f reads/s during it (%.2f of the rate without requests)\n",
              double(burstTo - burstFrom) / 1000.0, burstRate, burstRate / quietRate);

  ::kill(static_cast<pid_t>(bridge.processId()), SIGTERM);
  bridge.waitForFinished(20000);
  const QList<qint64> seqs = FirstSeen(Seqs(sub.on(tags)));
  const bool inOrder = seqs == Range(1, seqs.size());
  std::printf("  reads: %lld, seq %s\n", static_cast<long long>(seqs.size()),
              inOrder ? "1..N in order, no gap" : "NOT in order or with a gap");
  return inOrder ? 0 : 1;
}
