// Broker URLs, the password and CA options, when the connection tries again,
// the bounded queue of reads and its store on disk.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>
#include <QtTest>
#include <sys/stat.h>
#include <sqlite3.h>

#include "bridge/bridge.h"
#include "bridge/broker_url.h"
#include "bridge/connection.h"
#include "bridge/publish_queue.h"
#include "bridge/queue_store.h"
#include "small_disk.h"

using namespace kestrin::mqtt;

namespace {

QList<quint64> SeqsOf(PublishQueue& q) {
  QList<quint64> out;
  // nextToSend() walks the unsent part only: hand everything over on a copy.
  PublishQueue copy = q;
  copy.connectionLost();
  for (int mid = 1; QueuedRead* r = copy.nextToSend(); ++mid) {
    out << r->seq;
    copy.markSent(mid);
  }
  return out;
}

void PushSeqs(PublishQueue& q, quint64 from, quint64 to) {
  for (quint64 s = from; s <= to; ++s) q.push({s, QByteArray::number(s)});
}

}  // namespace

class UrlQueueTest : public QObject {
  Q_OBJECT
 private slots:
  void ParsesUrls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("defaults") << "mqtt://broker.site/kestrin" << false << "" << "" << "broker.site:1883" << "kestrin";
    QTest::newRow("tls default port") << "mqtts://10.0.0.5/a/b/" << true << "" << "" << "10.0.0.5:8883" << "a/b";
    QTest::newRow("user and port") << "mqtt://gate@127.0.0.1:1884/p" << false << "gate" << "" << "127.0.0.1:1884"
                                   << "p";
    QTest::newRow("encoded password") << "MQTT://u:p%40ss%2Fw:rd@h:65535/p" << false << "u" << "p@ss/w:rd"
                                      << "h:65535" << "p";
    QTest::newRow("ipv6") << "mqtt://[::1]:1/p" << false << "" << "" << "[::1]:1" << "p";
  }
  void ParsesUrls() {
    QFETCH(QString, text);
    const auto r = ParseBrokerUrl(text);
    QVERIFY2(r, qPrintable(MessageOf(r.error())));
    QTEST(r->tls, "tls");
    QTEST(r->user, "user");
    QTEST(r->password, "password");
    QCOMPARE(r->hasPassword, !r->password.isEmpty());
    QTEST(r->endpoint(), "endpoint");
    QTEST(r->prefix, "prefix");
  }

  void RejectsUrls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("no scheme") << "broker/p" << "expected mqtt://";
    QTest::newRow("unknown scheme") << "http://h/p" << "unknown scheme";
    QTest::newRow("port 0") << "mqtt://h:0/p" << "port out of range";
    QTest::newRow("port too big") << "mqtt://u:secret@h:65536/p" << "port out of range";
    QTest::newRow("port not a number") << "mqtt://h:18a/p" << "port out of range";
    QTest::newRow("empty port") << "mqtt://h:/p" << "empty port";
    QTest::newRow("no host") << "mqtt:///p" << "no host";
    QTest::newRow("only user") << "mqtt://u:secret@/p" << "no host";
    QTest::newRow("bad host") << "mqtt://h st/p" << "not a name";
    QTest::newRow("no prefix") << "mqtt://h:1883" << "no topic prefix";
    QTest::newRow("empty prefix") << "mqtt://h/" << "empty topic prefix";
    QTest::newRow("empty level") << "mqtt://h/a//b" << "empty level";
    QTest::newRow("wildcard") << "mqtt://h/a/#" << "'+', '#'";
    QTest::newRow("empty user") << "mqtt://:secret@h/p" << "empty user";
    QTest::newRow("open bracket") << "mqtt://[::1/p" << "unclosed";
    // Prefixes a broker would refuse, or take and throw away.
    QTest::newRow("DEL") << "mqtt://u:secret@h/a\x7f" << "control characters";
    QTest::newRow("NEL") << QString("mqtt://h/a") + QChar(0x85) << "control characters";
    QTest::newRow("non-character") << QString("mqtt://h/a") + QChar(0xFFFF) << "non-characters";
    QTest::newRow("$SYS") << "mqtt://h/$SYS/kestrin" << "'$'";
    QTest::newRow("too long") << "mqtt://h/" + QString(60001, 'a') << "too long";
  }
  void RejectsUrls() {
    QFETCH(QString, text);
    QFETCH(QString, why);
    const auto r = ParseBrokerUrl(text);
    QVERIFY(!r);
    const QString error = MessageOf(r.error());
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY2(!error.contains("secret"), qPrintable(error));  // never quotes the URL
  }

  void CompletesTheLogin() {
    QTemporaryDir dir;
    const QString file = dir.filePath("password");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("from-file\r\nsecond line\n");
    f.close();
    const QString missing = dir.filePath("missing");
    const QString oneLine = dir.filePath("one-line");  // without a line end
    QFile g(oneLine);
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.write("no-newline");
    g.close();
    const QString fifo = dir.filePath("fifo");  // opening it would wait for a writer for ever
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    struct Case {
      const char* url;
      QString file;
      std::optional<QByteArray> env;
      QString ca;
      const char* password;  // expected; nullptr: no password
      QByteArray error;      // expected part of the error; empty: none
    };
    const Case cases[] = {
        {"mqtt://u@h/p", file, "from-env", {}, "from-file", nullptr},
        {"mqtt://u@h/p", oneLine, {}, {}, "no-newline", nullptr},
        {"mqtt://u@h/p", {}, "from-env", {}, "from-env", nullptr},
        {"mqtt://u:in-url@h/p", {}, "from-env", {}, "in-url", nullptr},
        {"mqtt://h/p", {}, "from-env", {}, nullptr, nullptr},  // no user: the variable is not for this broker
        {"mqtt://u:in-url@h/p", file, {}, {}, nullptr, "both in the URL and in a password file"},
        {"mqtt://h/p", file, {}, {}, nullptr, "needs a user name"},
        {"mqtt://u@h/p", missing, {}, {}, nullptr, "cannot read the MQTT password file"},
        {"mqtts://h/p", {}, {}, file, nullptr, nullptr},
        {"mqtts://h/p", {}, {}, missing, nullptr, "cannot read the certificate authority file"},
        {"mqtt://u@h/p", fifo, {}, {}, nullptr, "password file " + fifo.toUtf8() + ": not a regular file"},
        {"mqtts://h/p", {}, {}, fifo, nullptr, "authority file " + fifo.toUtf8() + ": not a regular file"},
        {"mqtt://u@h/p", "/dev/zero", {}, {}, nullptr, "password file /dev/zero: not a regular file"},
        {"mqtt://h/p", {}, {}, file, nullptr, "goes with an mqtts:// URL"},
    };
    for (const Case& c : cases) {
      BrokerUrl url = *ParseBrokerUrl(c.url);
      const auto login = CompleteLogin(&url, c.file, c.env, c.ca);
      const QString error = MessageOf(login.error());
      const QString label = QString("%1 file=%2 ca=%3").arg(c.url, c.file, c.ca);
      if (!c.error.isEmpty()) {
        QVERIFY2(!login && error.contains(QString::fromUtf8(c.error)),
                 qPrintable(label + ": " + (login ? QString("no error") : error)));
        continue;
      }
      QVERIFY2(login, qPrintable(label + ": " + error));
      QCOMPARE(url.hasPassword, c.password != nullptr);
      if (c.password) QCOMPARE(url.password, QString(c.password));
    }
  }

  // Serial numbers that differ only in characters a name cannot hold publish
  // to topics, discovery nodes and queues of their own.
  void ReadersThatDifferOnlyInOddCharactersKeepApart() {
    QSet<QString> levels, folders;
    for (const QString serial : {"KT.00001", "KT_00001", "KT+00001", "KT/00001", "KT#00001", "KT 00001"}) {
      const QString level = ReaderLevel(serial);
      levels << level;
      folders << ReaderQueueFolder("/b", serial);
      QVERIFY2(!level.contains('/') && !level.contains('+') && !level.contains('#'), qPrintable(level));
      for (const auto& [topic, config] : DiscoveryConfigs("ha", serial, "t", "s", "1")) {
        QVERIFY2(topic.contains("/kestrin_" + level.toUtf8() + "/"), topic.constData());
      }
    }
    QCOMPARE(levels.size(), 6);
    QCOMPARE(folders.size(), 6);
    QCOMPARE(ReaderLevel("KT_00001"), QString("KT_00001"));  // a safe serial number keeps its name
  }

  // Whatever position a URL with a password had on the command line, the
  // message quoting it shows no password.
  void MasksUrlPasswords() {
    const char* argv[] = {"kestrin", "--device", "mqtt://gate1:s3cret@h/site", "--x=mqtts://u:p%40ss@h:1/x"};
    const std::vector<std::string> passwords = UrlPasswords(4, argv);
    const struct {
      const char* text;
      const char* masked;
    } cases[] = {
        {"The following argument was not expected: mqtt://gate1:s3cret@h/site",
         "The following argument was not expected: mqtt://gate1:***@h/site"},
        {"--x=mqtts://u:p%40ss@h:1/x: unknown", "--x=mqtts://u:***@h:1/x: unknown"},
        {"cannot read file s3cret: no such file", "cannot read file ***: no such file"},
        {"decoded p@ss too", "decoded *** too"},
        {"mqtt://other:pw@host/x given", "mqtt://other:***@host/x given"},  // not in argv: masked by its form
        {"no URL here", "no URL here"},
    };
    for (const auto& c : cases) QCOMPARE(MaskPasswords(c.text, passwords), std::string(c.masked));
  }

  // The backoff doubles up to its cap and starts again after a good
  // connection, whose loss is retried at once; a problem is told when it
  // changes, and during an outage only a refused login is.
  void ReconnectionBacksOffAndTellsEachProblemOnce() {
    struct Attempt {
      bool wasConnected;
      bool refused;
      const char* problem;
      bool tell;
      int waitMs;
    };
    const Attempt attempts[] = {
        {false, false, "connection refused", true, 500},
        {false, false, "connection refused", false, 1000},
        {false, false, "no answer", true, 2000},
        {false, false, "no answer", false, 4000},
        {false, false, "no answer", false, 4000},
        {true, false, "lost the connection", true, 0},
        {false, false, "connection refused", false, 500},
        {false, true, "refused the login", true, 1000},
        {false, true, "refused the login", false, 2000},
        {true, false, "lost the connection", true, 0},
    };
    ReconnectPolicy policy(500, 4000);
    int i = 0;
    for (const Attempt& a : attempts) {
      const ReconnectPolicy::Step step = policy.after(a.wasConnected, a.refused, QString::fromLatin1(a.problem));
      QVERIFY2(step.tell == a.tell && step.waitMs == a.waitMs, qPrintable(QStringLiteral("attempt %1").arg(i)));
      ++i;
    }
  }

  void FullQueueDropsTheOldestAndCountsThem() {
    PublishQueue q(3);
    PushSeqs(q, 1, 5);
    QCOMPARE(q.dropped(), quint64(2));
    QCOMPARE(SeqsOf(q), (QList<quint64>{3, 4, 5}));
  }

  void QueueBoundedByBytesToo() {
    PublishQueue q(100, 25);
    for (quint64 s = 1; s <= 4; ++s) q.push({s, QByteArray(10, 'x')});
    QCOMPARE(SeqsOf(q), (QList<quint64>{3, 4}));
    QCOMPARE(q.bytes(), qint64(20));
    QCOMPARE(q.dropped(), quint64(2));
  }

  void ReadsInFlightStayUntilAcknowledged() {
    PublishQueue q(3);
    PushSeqs(q, 1, 3);
    QVERIFY(q.markSent(11));
    QVERIFY(q.markSent(12));
    PushSeqs(q, 4, 4);  // full: the oldest read not in flight (3) goes, not 1 or 2
    QCOMPARE(SeqsOf(q), (QList<quint64>{1, 2, 4}));
    QVERIFY(q.markSent(13));
    PushSeqs(q, 5, 5);  // everything held is in flight: the new read goes
    QCOMPARE(q.dropped(), quint64(2));
    QCOMPARE(SeqsOf(q), (QList<quint64>{1, 2, 4}));

    QCOMPARE(q.acknowledge(12), quint64(2));  // out of order: removed all the same
    QCOMPARE(q.acknowledge(12), quint64(0));
    QCOMPARE(q.inFlight(), 2);
    q.connectionLost();  // 1 and 4 were in flight: they go again, first and in order
    QCOMPARE(q.inFlight(), 0);
    QCOMPARE(q.nextToSend()->seq, quint64(1));
    QVERIFY(!q.markSent(21));  // not the first time: published is not counted again
    QCOMPARE(q.nextToSend()->seq, quint64(4));
    QVERIFY(!q.acknowledge(11));  // an ID of the old connection means nothing now
    QCOMPARE(q.acknowledge(21), quint64(1));
    QCOMPARE(SeqsOf(q), (QList<quint64>{4}));
  }

  // What a store holds survives closing it: the reads not removed, in order,
  // the queue's identity, the dropped count, and the next seq, which never
  // goes back even when the queue is empty.
  void StoreKeepsReadsAndCountsAcrossRuns() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("KS1");
    QByteArray id;
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      id = (*o)->queueId();
      QCOMPARE(id.size(), 20);
      QCOMPARE((*o)->nextSeq(), quint64(1));
      for (quint64 s = 1; s <= 5; ++s) QVERIFY((*o)->append({s, "r" + QByteArray::number(s)}));
      QVERIFY((*o)->remove({2}));
      QVERIFY((*o)->append({6, "r6"}, {1}));  // full: 1 dropped in the same transaction

      // One bridge per queue: the second is refused, naming the holder.
      QueueStore::Opening second = QueueStore::Open(folder);
      QCOMPARE(second.error().kind, kestrin::Error::Kind::Busy);
      QVERIFY2(MessageOf(second.error()).contains(QString::number(getpid())), qPrintable(MessageOf(second.error())));
    }
    QueueStore::Opening o = QueueStore::Open(folder);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QCOMPARE((*o)->queueId(), id);
    QCOMPARE((*o)->dropped(), quint64(1));
    QCOMPARE((*o)->nextSeq(), quint64(7));
    QList<quint64> seqs;
    for (const StoredRead& r : (*o)->load()) {
      seqs << r.seq;
      QCOMPARE(r.payload, "r" + QByteArray::number(r.seq));
    }
    QCOMPARE(seqs, (QList<quint64>{3, 4, 5, 6}));
    QVERIFY((*o)->remove({3, 4, 5, 6}));
    (*o).reset();
    QCOMPARE((*QueueStore::Open(folder))->nextSeq(), quint64(7));
  }

  // A read goes out before its sync ends: after a power cut that took it
  // from the disk, the broker may still have it. Its number must never be
  // given to another read, and nothing else may skip a number.
  void SeqOfAReadLostInAPowerCutIsNotGivenAgain_data() {
    QTest::addColumn<bool>("endedCleanly");
    QTest::addColumn<QByteArray>("bootThen");
    QTest::addColumn<quint64>("next");
    QTest::newRow("clean end, machine restarted") << true << QByteArray("boot-2") << quint64(4);
    QTest::newRow("crash, same boot (the cache kept every write)") << false << QByteArray("boot-1") << quint64(4);
    const quint64 skipped = 4 + QueueStore::kMaxUnsynced;
    QTest::newRow("crash, machine restarted") << false << QByteArray("boot-2") << skipped;
    QTest::newRow("crash, boot unknown") << false << QByteArray() << skipped;
  }
  void SeqOfAReadLostInAPowerCutIsNotGivenAgain() {
    QFETCH(bool, endedCleanly);
    QFETCH(QByteArray, bootThen);
    QFETCH(quint64, next);
    QTemporaryDir dir;
    const QString folder = dir.filePath("KS1");
    {
      QueueStore::Opening o = QueueStore::Open(folder, "boot-1");
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      for (quint64 s = 1; s <= 3; ++s) QVERIFY((*o)->append({s, "r"}) && (*o)->sync());
      if (endedCleanly) QVERIFY((*o)->closeCleanly());
    }
    QueueStore::Opening o = QueueStore::Open(folder, bootThen);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QCOMPARE((*o)->nextSeq(), next);
    QCOMPARE((*o)->load().size(), size_t(3));
    // The skip is kept: a crash of this run in a known boot skips nothing more.
    (*o).reset();
    if (!bootThen.isEmpty()) QCOMPARE((*QueueStore::Open(folder, bootThen))->nextSeq(), next);
  }

  // The skip after a power cut covers every read that can be out unsynced.
  void MoreReadsUnsyncedThanAPowerCutSkipsAreNeverLeft() {
    QTemporaryDir dir;
    QueueStore::Opening o = QueueStore::Open(dir.filePath("KS1"), "boot-1");
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    for (quint64 s = 1; s <= QueueStore::kMaxUnsynced; ++s) QVERIFY((*o)->append({s, "r"}));
    QCOMPARE((*o)->unsynced(), QueueStore::kMaxUnsynced);
    QVERIFY((*o)->append({QueueStore::kMaxUnsynced + 1, "r"}));
    QCOMPARE((*o)->unsynced(), 1);
  }

  // Whoever may write in the queue's folder could make the bridge write over
  // any file: a link at any of its names, a folder of another user's or one
  // that others may write to is refused, and nothing is written anywhere.
  void StoreRefusesWhatAnotherUserCouldSteer_data() {
    QTest::addColumn<QString>("setup");  // shell commands in the base folder; the queue is R
    QTest::addColumn<QString>("untouched");  // a file that must keep its bytes, or that must not appear
    QTest::newRow("lock links to a file") << "mkdir -m 700 R && ln -s ../passwd R/lock" << "passwd";
    QTest::newRow("lock is a hard link") << "mkdir -m 700 R && ln passwd R/lock" << "passwd";
    QTest::newRow("reader folder is a link") << "mkdir -m 700 elsewhere && ln -s elsewhere R" << "elsewhere/lock";
    QTest::newRow("dangling queue.db link") << "mkdir -m 700 R && ln -s ../made.db R/queue.db" << "made.db";
    QTest::newRow("log links to a file") << "mkdir -m 700 R && ln -s ../passwd R/queue.db-wal" << "passwd";
    QTest::newRow("others may write the folder") << "mkdir -m 700 R && chmod 777 R" << "R/lock";
    QTest::newRow("others may write the base") << "chmod 777 ." << "R";
    QTest::newRow("group may write the base") << "chmod 770 ." << "R";
    QTest::newRow("folder of another user") << "mkdir -m 700 R && chown 65534 R" << "R/lock";
    // Not a file of ours at the database's name: refused as a link is.
    QTest::newRow("queue.db is a folder") << "mkdir -m 700 R && mkdir R/queue.db" << "R/queue.db";
    QTest::newRow("queue.db is a FIFO") << "mkdir -m 700 R && mkfifo R/queue.db" << "R/queue.db";
  }
  void StoreRefusesWhatAnotherUserCouldSteer() {
    QFETCH(QString, setup);
    QFETCH(QString, untouched);
    if (setup.contains("chown") && ::geteuid() != 0) QSKIP("giving a folder to another user needs root");
    QTemporaryDir base;
    const QByteArray passwd = "root:x:0:0:root:/root:/bin/bash\n";
    QFile f(base.filePath("passwd"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(passwd) == passwd.size());
    f.close();
    QProcess sh;
    sh.setWorkingDirectory(base.path());
    sh.start("sh", {"-ec", setup});
    QVERIFY(sh.waitForFinished() && sh.exitCode() == 0);
    const bool exists = QFileInfo::exists(base.filePath(untouched));

    const QueueStore::Opening o = QueueStore::Open(base.filePath("R"));
    QCOMPARE(o.error().kind, kestrin::Error::Kind::Untrusted);
    QVERIFY(!o);
    QVERIFY2(MessageOf(o.error()).contains(base.filePath("R")), qPrintable(MessageOf(o.error())));
    QCOMPARE(QFileInfo::exists(base.filePath(untouched)), exists);
    QFile kept(base.filePath("passwd"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), passwd);
  }

  // The reads are the running user's alone: the folder 0700 and its files
  // 0600, also for a queue that an earlier version made readable to all.
  void StoreIsPrivateToItsUser() {
    QTemporaryDir base;
    const QString folder = base.filePath("R");
    auto modeOf = [](const QString& path) {
      struct stat st {};
      return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QVERIFY((*o)->append({1, "r1"}) && (*o)->closeCleanly());
    }
    QCOMPARE(modeOf(folder), 0700);
    for (const char* name : {"lock", "queue.db"}) QCOMPARE(modeOf(folder + "/" + name), 0600);
    // As an earlier version left it.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder + "/queue.db").constData(), 0644) == 0);
    QueueStore::Opening o = QueueStore::Open(folder);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QCOMPARE((*o)->load().size(), size_t(1));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(folder + "/queue.db"), 0600);
    QCOMPARE(modeOf(folder + "/queue.db-wal"), 0600);
  }

  // On a full disk the store still starts, hands out what it holds and
  // removes it; an append fails and changes nothing; the removed reads' room
  // takes new reads. Over cycles of filling and emptying, long enough for the
  // log to move into the database, nothing wedges and nothing is lost.
  void FullDiskStillStartsRemovesAndTakesReadsAgain() {
    SmallDisk disk(2048);
    if (!disk.mounted()) QSKIP(qPrintable(disk.why()));
    const QString folder = disk.path() + "/KS1";
    const QByteArray payload(160, 'r');  // about a read's size
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      for (quint64 s = 1; s <= 300; ++s) QVERIFY((*o)->append({s, payload}));
      QVERIFY((*o)->closeCleanly());
    }
    QVERIFY(disk.fill());

    QueueStore::Opening o = QueueStore::Open(folder);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QCOMPARE((*o)->load().size(), size_t(300));
    QVERIFY(!(*o)->append({301, payload}));
    QVERIFY2((*o)->error().contains("full"), qPrintable((*o)->error()));
    QCOMPARE((*o)->nextSeq(), quint64(301));

    // Remove all but the newest, fill what that freed, again and again.
    QList<quint64> held;
    for (quint64 s = 1; s <= 300; ++s) held << s;
    quint64 next = 301;
    int appended = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
      const std::vector<quint64> gone(held.begin(), held.end() - 10);
      QVERIFY2((*o)->remove(gone) && (*o)->sync(), qPrintable((*o)->error()));
      held.remove(0, qsizetype(gone.size()));
      int taken = 0;
      while ((*o)->append({next, payload})) {
        held << next++;
        ++taken;
      }
      QVERIFY2(taken > 0, qPrintable(QString("cycle %1: %2").arg(cycle).arg((*o)->error())));
      QVERIFY2((*o)->error().contains("full"), qPrintable((*o)->error()));
      appended += taken;
    }
    QVERIFY(appended > 1000);  // the log moved into the database on the way
    QVERIFY((*o)->closeCleanly());
    (*o).reset();

    QueueStore::Opening again = QueueStore::Open(folder);
    QVERIFY2(again, qPrintable(MessageOf(again.error())));
    QList<quint64> seqs;
    for (const StoredRead& r : (*again)->load()) seqs << r.seq;
    QCOMPARE(seqs, held);
    QCOMPARE((*again)->nextSeq(), next);
  }

  // Visits share the queue: an arrive or leave is held as a read is, and
  // stays marked for the events topic; the present set is changed with the
  // event that changes it and brought up to date on its own.
  void StoreKeepsEventsAndThePresentSetAcrossRuns() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("KS1");
    const PresentTag a{"0012D687", 1000, 900, 1500, 7}, b{"7FFFFFFF", 2000, 1900, 1900, 1};
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QVERIFY((*o)->append({1, "read"}));
      QVERIFY((*o)->append({2, "arrive a", true}, {}, {{a}, {}}));
      QVERIFY((*o)->append({3, "arrive b", true}, {}, {{b}, {}}));
      QVERIFY((*o)->append({4, "leave a", true}, {}, {{}, {"0012D687"}}));
      PresentTag later = b;
      later.last = 2600;
      later.reads = 9;
      QVERIFY((*o)->savePresent({{later}, {}}));
      QVERIFY((*o)->remove({2}));  // acknowledged: its mark goes with it
      QVERIFY((*o)->append({5, "read"}));
    }
    QueueStore::Opening o = QueueStore::Open(folder);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QList<QPair<quint64, bool>> held;
    for (const StoredRead& r : (*o)->load()) held << qMakePair(r.seq, r.event);
    QCOMPARE(held, (QList<QPair<quint64, bool>>{{1, false}, {3, true}, {4, true}, {5, false}}));
    const std::vector<PresentTag> present = (*o)->loadPresent();
    QCOMPARE(present.size(), size_t(1));
    QCOMPARE(present[0], (PresentTag{"7FFFFFFF", 2000, 1900, 2600, 9}));
  }

  // A queue an earlier version left (no tables for visits) opens, sends its
  // reads as reads, and takes events and a present set from then on.
  void QueueOfAnEarlierVersionOpensAndTakesVisits() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("KS1");
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QVERIFY((*o)->append({1, "r1"}) && (*o)->append({2, "r2"}) && (*o)->closeCleanly());
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(folder + "/queue.db").constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "DROP TRIGGER queued_event_gone; DROP TABLE queued_events; DROP TABLE present; "
                              "PRAGMA user_version=0",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QCOMPARE((*o)->load().size(), size_t(2));
      for (const StoredRead& r : (*o)->load()) QVERIFY(!r.event);
      QVERIFY((*o)->loadPresent().empty());
      QVERIFY((*o)->append({3, "arrive", true}, {}, {{{"0012D687", 1, 1, 1, 1}}, {}}));
    }
    QueueStore::Opening o = QueueStore::Open(folder);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QCOMPARE((*o)->load().back().event, true);
    QCOMPARE((*o)->loadPresent().size(), size_t(1));
  }

  // A database that is there but cannot be a queue of this program's is
  // refused with a sentence and left byte for byte as it is, its log too,
  // however often it is tried: never taken as new, never given a new
  // identity, never overwritten. A FIFO or a folder in its place: above.
  void DamagedQueueIsLeftAsItIs_data() {
    // SQL run on a queue of 34 reads; "empty": the database emptied; "text":
    // text written over it.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said");
    QTest::newRow("database emptied, its log holding the reads") << "empty" << "empty while its log";
    QTest::newRow("no database at all") << "text" << "no SQLite database";
    QTest::newRow("a table of no queue's") << "CREATE TABLE other(x)" << "the table other";
    QTest::newRow("a table with other columns") << "DROP TABLE queued_events; CREATE TABLE queued_events(x, y)"
                                                << "columns x,y";
    QTest::newRow("a newer schema") << "PRAGMA user_version=99" << "version 99";
    QTest::newRow("an older schema with this one's tables") << "PRAGMA user_version=0" << "";
    QTest::newRow("identity with JSON in it") << "UPDATE meta SET value='ab\"}x'||char(10) WHERE key='queue'"
                                              << "identity";
    QTest::newRow("identity gone") << "DELETE FROM meta WHERE key='queue'" << "identity";
    QTest::newRow("drops below zero") << "UPDATE meta SET value=-5 WHERE key='dropped'" << "counts";
    QTest::newRow("next as text") << "UPDATE meta SET value='x' WHERE key='next'" << "counts";
  }
  void DamagedQueueIsLeftAsItIs() {
    QFETCH(QString, damage);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString folder = dir.filePath("KS1"), db = folder + "/queue.db", log = db + "-wal";
    auto bytes = [](const QString& path) {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QByteArray logWithReads;
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      for (quint64 seq = 1; seq <= 34; ++seq) QVERIFY((*o)->append({seq, "read " + QByteArray::number(seq)}));
      QVERIFY((*o)->sync());
      logWithReads = bytes(log);  // as kill -9 would leave it
    }
    if (damage == "empty") {
      QFile::resize(db, 0);
      QFile f(log);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write(logWithReads) == logWithReads.size());
    } else if (damage == "text") {
      QFile f(db);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, 'x')) == 4096);
      QFile::remove(log);
    } else {
      sqlite3* handle = nullptr;
      QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &handle), SQLITE_OK);
      QCOMPARE(sqlite3_exec(handle, damage.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(handle);
    }
    if (said.isEmpty()) {  // no damage: opens as ever
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QCOMPARE((*o)->load().size(), size_t(34));
      return;
    }
    const QByteArray dbBefore = bytes(db), logBefore = bytes(log);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY(!o);
      QCOMPARE(o.error().kind, kestrin::Error::Kind::Malformed);
      QVERIFY2(MessageOf(o.error()).contains(folder) && MessageOf(o.error()).contains("damaged") && MessageOf(o.error()).contains(said), qPrintable(MessageOf(o.error())));
    }
    QCOMPARE(bytes(db), dbBefore);
    QCOMPARE(bytes(log), logBefore);
  }

  // A queue whose present set has no learned gap (version 0) is brought
  // forward with every tag kept, and keeps the gaps from then on.
  void PresentSetOfTheVersionBeforeIsBroughtForward() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("KS1");
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QVERIFY((*o)->append({1, "arrive", true}, {}, {{{"0012D687", 1, 1, 5, 3, 700}}, {}}));
      QVERIFY((*o)->closeCleanly());
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(folder + "/queue.db").constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "ALTER TABLE present DROP COLUMN gap; PRAGMA user_version=0", nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    {
      QueueStore::Opening o = QueueStore::Open(folder);
      QVERIFY2(o, qPrintable(MessageOf(o.error())));
      QCOMPARE((*o)->load().size(), size_t(1));
      QCOMPARE((*o)->loadPresent(), (std::vector<PresentTag>{{"0012D687", 1, 1, 5, 3, 0}}));
      QVERIFY((*o)->savePresent({{{"0012D687", 1, 1, 9, 4, 800}}, {}}));
    }
    QueueStore::Opening o = QueueStore::Open(folder);
    QVERIFY2(o, qPrintable(MessageOf(o.error())));
    QCOMPARE((*o)->loadPresent(), (std::vector<PresentTag>{{"0012D687", 1, 1, 9, 4, 800}}));
  }

  void TagNamesFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");  // "TAG=NAME"
    QTest::addColumn<QString>("error");
    QTest::newRow("names, comments, blank lines")
        << QByteArray("# staff\n0012d687 Anna Berg\n\n   7FFFFFFF\tVan 3  \n  # end\n")
        << QStringList{"0012D687=Anna Berg", "7FFFFFFF=Van 3"} << QString();
    QTest::newRow("UTF-8 name") << QByteArray("0012D687 J\xc3\xb6rg\r\n") << QStringList{"0012D687=J\u00f6rg"}
                                << QString();
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QString();
    QTest::newRow("no name") << QByteArray("# x\n0012D687\n") << QStringList{} << "line 2: the tag has no name";
    QTest::newRow("short ID") << QByteArray("\n\n12D687 Anna\n") << QStringList{} << "line 3: a tag ID";
    QTest::newRow("not hexadecimal") << QByteArray("0012D68G Anna\n") << QStringList{} << "line 1: a tag ID";
    QTest::newRow("named twice") << QByteArray("0012D687 Anna\n0012d687 Berg\n") << QStringList{}
                                 << "line 2: the tag is named twice";
    QTest::newRow("control character") << QByteArray("0012D687 An\x01na\n") << QStringList{} << "line 1: a control";
    QTest::newRow("long name") << QByteArray("0012D687 " + QByteArray(101, 'a')) << QStringList{}
                               << "line 1: a name has at most 100";
    QTest::newRow("not UTF-8") << QByteArray("0012D687 \xff\n") << QStringList{} << "not UTF-8";
  }
  void TagNamesFile() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    const kestrin::Result<TagNames> parsed = ParseTagNames(text);
    QVERIFY2(error.isEmpty() ? MessageOf(parsed.error()).isEmpty() : MessageOf(parsed.error()).startsWith(error), qPrintable(MessageOf(parsed.error())));
    QStringList got;
    for (const auto& [tag, name] : parsed.value_or({})) got << tag + "=" + name;
    QCOMPARE(got, names);
  }

  // The site console's readers file: the same line rules, a reader's topic
  // level and one zone a line.
  void ReaderZonesFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("zones");  // "READER=ZONE"
    QTest::addColumn<QString>("error");
    QTest::newRow("zones, comments, blank lines")
        << QByteArray("# gates\nKT000007 zone.gate_1\n\n  __KT_2e01\tzone.door  \n") << QStringList{"KT000007=zone.gate_1", "__KT_2e01=zone.door"}
        << QString();
    QTest::newRow("a wildcard is no reader") << QByteArray("KT+ zone.a\n") << QStringList{} << "line 1: a reader";
    QTest::newRow("no zone") << QByteArray("KT000007\n") << QStringList{} << "line 1: a zone is one word";
    QTest::newRow("two words") << QByteArray("KT000007 zone.a zone.b\n") << QStringList{} << "line 1: a zone is one word";
    QTest::newRow("given twice") << QByteArray("A zone.a\nA zone.b\n") << QStringList{} << "line 2: the reader is given twice";
  }
  void ReaderZonesFile() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, zones);
    QFETCH(QString, error);
    const kestrin::Result<ReaderZones> parsed = ParseReaderZones(text);
    QVERIFY2(error.isEmpty() ? MessageOf(parsed.error()).isEmpty() : MessageOf(parsed.error()).startsWith(error), qPrintable(MessageOf(parsed.error())));
    QStringList got;
    for (const auto& [reader, zone] : parsed.value_or({})) got << reader + "=" + zone;
    QCOMPARE(got, zones);
  }

  void StoreInAFolderThatCannotBeMadeFails() {
    const QueueStore::Opening o = QueueStore::Open("/etc/hostname/queue");
    QCOMPARE(o.error().kind, kestrin::Error::Kind::System);
    QVERIFY2(MessageOf(o.error()).contains("/etc/hostname/queue"), qPrintable(MessageOf(o.error())));
  }

  void ReaderFolderNames_data() {
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "KS123456" << "/b/KS123456";
    QTest::newRow("slash and backslash") << "a/b\\c" << "/b/__a_2fb_5cc";
    QTest::newRow("dot dot") << ".." << "/b/___2e_2e";
    QTest::newRow("empty") << "" << "/b/__";
  }
  void ReaderFolderNames() {
    QFETCH(QString, reader);
    QTEST(ReaderQueueFolder("/b", reader), "folder");
  }
};

QTEST_GUILESS_MAIN(UrlQueueTest)
#include "url_queue_test.moc"
