// The crash campaign of the MQTT bridge: `kestrin read --mqtt` against
// kestrin-sim and a real mosquitto, killed with SIGKILL again and again at
// random moments (broker up, broker down, in the middle of a drain) and
// started again on the same queue folder each time; at the end one clean run
// drains the queue. Then, against the simulator's log of every tag poll it
// answered:
//   - every answered read reached the subscriber, except at most one per kill
//     (answered by the reader, not yet on disk when the bridge died);
//   - no (reader, queue, seq) arrived with two different records;
//   - each queue's reads arrived in order: taking each seq the first time
//     gives 1, 2, 3, ... without a gap, with times that never go back.
// Used by mqtt_crash_test (a few kills) and bench/mqtt_crash_campaign (50).
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>

#include <functional>

#include "broker.h"
#include "e2e/sim_process.h"
#include "subscriber.h"

struct CampaignResult {
  int kills = 0, brokerUp = 0, brokerDown = 0, duringDrain = 0;
  qsizetype answered = 0;   // tag polls the simulator answered
  qsizetype delivered = 0;  // distinct (queue, seq) the subscriber got
  qsizetype messages = 0;   // messages on the tags topic, copies included
  QStringList queues;       // the queue IDs seen
  QStringList violations;   // empty: every check held
  QString summary() const {
    return QStringLiteral(
               "%1 kills (%2 broker up, %3 broker down, %4 during a drain): %5 reads answered, %6 delivered "
               "(%7 lost, at most %1 allowed), %8 messages with copies, %9 queue(s)")
        .arg(kills)
        .arg(brokerUp)
        .arg(brokerDown)
        .arg(duringDrain)
        .arg(answered)
        .arg(delivered)
        .arg(answered - delivered)
        .arg(messages)
        .arg(queues.size());
  }
};

inline CampaignResult RunCrashCampaign(int kills, quint32 seed, const std::function<void(const QString&)>& log) {
  CampaignResult result;
  QRandomGenerator rng(seed);
  const QString serial = QStringLiteral("KC000001");
  const QString tags = QStringLiteral("camp/") + serial + QStringLiteral("/tags");
  SimProcess sim({"--serial", serial});
  Broker broker;
  QTemporaryDir queues, home;
  if (!sim.start() || !broker.start()) {
    result.violations << QStringLiteral("kestrin-sim or mosquitto did not start");
    return result;
  }
  Subscriber sub(broker.port(), tags);
  if (!sub.start()) {
    result.violations << QStringLiteral("the subscriber did not connect");
    return result;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_STATE_HOME"), home.path());
  const QStringList args{"read",  "--device",       sim.link(),   "--speed",         "19200,n,8,1",
                         "--format", "jsonl",       "--mqtt",     broker.url("camp"), "--mqtt-queue-dir",
                         queues.path(), "--mqtt-drain", "5"};
  auto launch = [&](QProcess& p) {
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(KESTRIN_BIN_DIR "/kestrin"), args);
    return p.waitForStarted(5000);
  };
  // Until the bridge has polled n more times than now (it is reading).
  auto pollsFromNow = [&](int n) {
    const qsizetype from = sim.received().size();
    return QTest::qWaitFor([&] { return sim.received().size() >= from + n; }, 15000);
  };
  // Never kill(0, ...): that would be this process group.
  auto signal = [](QProcess& p, int sig) {
    if (p.state() != QProcess::NotRunning && p.processId() > 0) ::kill(pid_t(p.processId()), sig);
  };
  auto waitMs = [&](int lo, int hi) { QTest::qWait(lo + int(rng.bounded(quint32(hi - lo)))); };

  for (int i = 0; i < kills; ++i) {
    QProcess k;
    if (!launch(k) || !pollsFromNow(2)) {
      result.violations << QStringLiteral("run %1: the bridge did not start reading").arg(i);
      break;
    }
    const int mode = i % 3;  // each kind in turn, at random moments
    if (mode == 0) {  // broker up
      ++result.brokerUp;
      waitMs(50, 1500);
    } else if (mode == 1) {  // broker down: reads pile up on disk
      ++result.brokerDown;
      waitMs(0, 500);
      broker.stop();
      waitMs(100, 1500);
    } else {  // in a drain: SIGTERM with a backlog, the broker coming back meanwhile
      ++result.duringDrain;
      broker.stop();
      waitMs(300, 1200);
      signal(k, SIGTERM);
      waitMs(0, 300);
      broker.start();
      waitMs(0, 300);
    }
    signal(k, SIGKILL);
    k.waitForFinished(5000);
    ++result.kills;
    if (!broker.running() && !broker.start()) {
      result.violations << QStringLiteral("mosquitto did not start again");
      break;
    }
    log(QStringLiteral("kill %1 (%2)").arg(i + 1).arg(mode == 0 ? "broker up" : mode == 1 ? "broker down" : "drain"));
  }

  // The last run ends cleanly and drains what the queue holds.
  QProcess last;
  if (launch(last) && pollsFromNow(3)) {
    signal(last, SIGTERM);
    last.waitForFinished(20000);
    const QByteArray err = last.readAllStandardError();
    if (!err.contains(" 0 remaining")) result.violations << QStringLiteral("the last run left reads: ") + err;
  } else {
    result.violations << QStringLiteral("the last run did not start reading");
  }
  sim.stop();
  for (const SimRx& rx : sim.received())
    if (rx.command == QLatin1String("A00F") && rx.outcome == QLatin1String("answered")) ++result.answered;

  auto distinct = [&] {
    QSet<QString> keys;
    for (const Received& r : sub.on(tags))
      keys << r.json().value("queue").toString() + '/' + QString::number(r.json().value("seq").toInteger());
    return keys.size();
  };
  sub.waitFor([&](const QList<Received>&) { return distinct() >= result.answered; }, 15000);

  const QList<Received> got = sub.on(tags);
  result.messages = got.size();
  QMap<QString, QByteArray> byKey;
  QMap<QString, QList<qint64>> seqsByQueue;
  QMap<QString, QString> lastTime;  // per queue, the time of the last new seq
  for (const Received& r : got) {
    const QJsonObject o = r.json();
    const QString queue = o.value("queue").toString();
    const qint64 seq = o.value("seq").toInteger();
    const QString key = queue + '/' + QString::number(seq);
    if (byKey.contains(key)) {
      if (byKey[key] != r.payload) result.violations << QStringLiteral("two records for %1").arg(key);
      continue;
    }
    byKey[key] = r.payload;
    seqsByQueue[queue] << seq;
    const QString time = o.value("time").toString();
    if (time < lastTime.value(queue)) result.violations << QStringLiteral("%1 is older than the read before").arg(key);
    lastTime[queue] = time;
  }
  result.delivered = byKey.size();
  result.queues = seqsByQueue.keys();
  for (auto it = seqsByQueue.cbegin(); it != seqsByQueue.cend(); ++it) {
    for (qsizetype i = 0; i < it.value().size(); ++i) {
      if (it.value()[i] != i + 1) {
        result.violations << QStringLiteral("queue %1: seq %2 where %3 was due").arg(it.key()).arg(it.value()[i]).arg(i + 1);
        break;
      }
    }
  }
  if (result.delivered > result.answered)
    result.violations << QStringLiteral("more reads delivered (%1) than answered (%2)").arg(result.delivered).arg(result.answered);
  if (result.answered - result.delivered > result.kills)
    result.violations << QStringLiteral("%1 reads lost in %2 kills").arg(result.answered - result.delivered).arg(result.kills);
  return result;
}
