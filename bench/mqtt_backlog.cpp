// The drain of a long outage's backlog: a reader's queue on disk holding
// BACKLOG reads (default 40,000, about an hour of one reader's reads), as a
// bridge killed during an outage leaves it; then `kestrin read --mqtt` on that
// queue against kestrin-sim and mosquitto, new reads flowing meanwhile.
// Reports how fast the backlog reaches a subscriber and whether the new reads
// came after it in order.
//
//   mqtt_backlog [BACKLOG]
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <cstdio>
#include <signal.h>
#include <sqlite3.h>

#include "bridge/queue_store.h"
#include "e2e/sim_process.h"
#include "mqtt/broker.h"
#include "mqtt/subscriber.h"

using namespace kestrin::mqtt;

namespace {

// The queue as a run that read `count` tags during an outage leaves it.
bool FillQueue(const QString& folder, const QString& reader, int count) {
  QByteArray id;
  {
    QueueStore::Opening o = QueueStore::Open(folder);
    if (!o) return std::fprintf(stderr, "%s\n", o.error().message.c_str()), false;
    id = (*o)->queueId();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(QFile::encodeName(folder + "/queue.db").constData(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO reads(seq, payload) VALUES (?1, ?2)", -1, &st, nullptr);
  const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 90;
  for (int seq = 1; seq <= count; ++seq) {
    const QByteArray payload =
        QStringLiteral(R"({"count":%1,"id":1234567,"port":1,"tag":"0012D687","time":"%2","reader":"%3","queue":"%4","seq":%5})")
            .arg(seq)
            .arg(QDateTime::fromMSecsSinceEpoch(t0 + qint64(seq) * 90, Qt::UTC).toString(Qt::ISODateWithMs))
            .arg(reader, QString::fromLatin1(id))
            .arg(seq)
            .toUtf8();
    sqlite3_bind_int64(st, 1, seq);
    sqlite3_bind_blob(st, 2, payload.constData(), int(payload.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int backlog = argc > 1 ? atoi(argv[1]) : 40000;
  const QString reader = "KB000001";
  QTemporaryDir queues, home;
  if (!FillQueue(ReaderQueueFolder(queues.path(), reader), reader, backlog)) return 1;

  // The subscriber must not be the bottleneck: no limit on what the broker
  // holds or has on the way for it.
  Broker broker({{}, {}, false, "max_queued_messages 0\nmax_inflight_messages 0\n"});
  if (!broker.start()) return std::fprintf(stderr, "mosquitto did not start\n"), 1;
  Subscriber sub(broker.port(), "backlog/+/tags");
  if (!sub.start()) return std::fprintf(stderr, "the subscriber did not connect\n"), 1;
  SimProcess sim({"--serial", reader});
  if (!sim.start()) return std::fprintf(stderr, "kestrin-sim did not start\n"), 1;
  QProcess bridge;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_STATE_HOME", home.path());
  bridge.setProcessEnvironment(env);
  bridge.setStandardOutputFile(QProcess::nullDevice());
  const qint64 started = QDateTime::currentMSecsSinceEpoch();
  bridge.start(KESTRIN_BIN_DIR "/kestrin", {"read", "--device", sim.link(), "--speed", "19200,n,8,1", "--mqtt",
                                            broker.url("backlog"), "--mqtt-queue-dir", queues.path()});
  if (!bridge.waitForStarted()) return 1;

  // Until every backlog read has arrived (at most two minutes).
  QDeadlineTimer deadline(120000);
  qsizetype seen = 0;
  while (!deadline.hasExpired()) {
    QTest::qWait(200);
    QSet<qint64> seqs;
    for (const Received& r : sub.received()) seqs << r.json().value("seq").toInteger();
    seen = 0;
    for (qint64 s : seqs) seen += s <= backlog;
    if (seen >= backlog) break;
  }
  QTest::qWait(1000);  // a second more of new reads
  if (bridge.processId() > 0) ::kill(pid_t(bridge.processId()), SIGTERM);
  bridge.waitForFinished(20000);
  const QByteArray err = bridge.readAllStandardError();

  const QList<Received> all = sub.received();
  qint64 first = 0, lastBacklog = 0;
  qsizetype outOfOrder = 0;
  qint64 prev = 0;
  QSet<qint64> taken;
  for (const Received& r : all) {
    const qint64 seq = r.json().value("seq").toInteger();
    if (!first) first = r.arrivedMs;
    if (seq <= backlog) lastBacklog = r.arrivedMs;
    if (taken.contains(seq)) continue;
    taken << seq;
    outOfOrder += seq < prev;
    prev = seq;
  }
  const double seconds = double(lastBacklog - first) / 1000.0;
  std::printf("backlog %d reads: %lld arrived; first %.2f s after the start, the last backlog read %.2f s later\n",
              backlog, static_cast<long long>(seen), double(first - started) / 1000.0, seconds);
  std::printf("drain rate %.0f reads/s; new reads read meanwhile: %lld (taken after the backlog, in seq order: %s)\n",
              seconds > 0 ? double(backlog) / seconds : 0.0, static_cast<long long>(taken.size() - seen),
              outOfOrder == 0 ? "yes" : "NO");
  std::printf("bridge: %s", err.constData());
  return seen >= backlog ? 0 : 1;
}
