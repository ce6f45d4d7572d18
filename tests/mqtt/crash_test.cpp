// The bridge killed with SIGKILL at random moments and started again: no read
// the queue took is lost, none arrives as two different records, and the
// order holds (crash_campaign.h). A few kills here; bench/mqtt_crash_campaign
// runs 50. KESTRIN_CRASH_KILLS and KESTRIN_CRASH_SEED change the run; a
// failure prints its seed.
#include <QtTest>

#include "crash_campaign.h"

class MqttCrashTest : public QObject {
  Q_OBJECT
 private slots:
  void KilledBridgeLosesAtMostTheReadInFlight() {
    const int kills = qEnvironmentVariableIsSet("KESTRIN_CRASH_KILLS") ? qEnvironmentVariableIntValue("KESTRIN_CRASH_KILLS") : 6;
    const quint32 seed = qEnvironmentVariableIsSet("KESTRIN_CRASH_SEED")
                             ? quint32(qEnvironmentVariableIntValue("KESTRIN_CRASH_SEED"))
                             : QRandomGenerator::global()->generate();
    const CampaignResult r = RunCrashCampaign(kills, seed, [](const QString&) {});
    qInfo().noquote() << "seed" << seed << ":" << r.summary();
    QVERIFY2(r.violations.isEmpty(), qPrintable(QString("seed %1: %2").arg(seed).arg(r.violations.join("; "))));
    QCOMPARE(r.kills, kills);
    QCOMPARE(r.queues.size(), 1);  // the queue on disk all along
    QVERIFY(r.answered > 0);
  }
};

QTEST_GUILESS_MAIN(MqttCrashTest)
#include "crash_test.moc"
