// The console's view of the site, fed from the bridges' messages as they come
// off the broker: where each tag is, its visits and moves, and what the
// history keeps across repeats, late backlogs, restarts and retention. No
// broker: the messages are handed to the console's listener directly.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "site/console.h"
#include "text/text.h"

using namespace kestrin::site;

// A bridge's message: (reader, kind, payload).
struct Msg {
  QString reader;
  QString kind;
  QByteArray payload;
};
Q_DECLARE_METATYPE(Msg)

namespace {

// Seconds after a fixed start, as the bridges write times.
QString At(int s) { return QString::fromStdString(kestrin::IsoUtc(1'800'000'000'000LL + s * 1000LL)); }

Msg Arrive(const QString& reader, const QString& tag, int s, int seq, const QString& queue = "q1") {
  const QJsonObject o{{"event", "arrive"}, {"time", At(s)}, {"tag", tag}, {"first", At(s)}, {"reads", 1},
                      {"reader", reader}, {"queue", queue}, {"seq", seq}};
  return {reader, "events", QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

Msg Leave(const QString& reader, const QString& tag, int first, int last, int s, int seq,
          const QString& queue = "q1") {
  const QJsonObject o{{"event", "leave"}, {"time", At(s)}, {"tag", tag}, {"first", At(first)}, {"last", At(last)},
                      {"reads", 9}, {"reader", reader}, {"queue", queue}, {"seq", seq}};
  return {reader, "events", QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

Msg Present(const QString& reader, const QStringList& tagsAt) {  // "TAG@SECONDS"
  QJsonArray list;
  for (const QString& t : tagsAt) {
    const QStringList p = t.split('@');
    list.append(QJsonObject{{"tag", p[0]}, {"arrived", At(p[1].toInt())}, {"first", At(p[1].toInt())}});
  }
  const QJsonObject o{{"reader", reader}, {"time", At(0)}, {"count", list.size()}, {"tags", list}};
  return {reader, "present", QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

class Site {
 public:
  explicit Site(const QString& folder) {
    std::unique_ptr<History> h;
    const kestrin::Error e = History::Open(folder.toStdString(), "history.db", &h);
    if (e) qFatal("%s", e.message.c_str());
    history = h.get();
    ConsoleOptions o;
    o.broker.prefix = "kt";
    console = std::make_unique<Console>(o, std::move(h), [](const QString&) {});
  }
  void feed(const std::vector<Msg>& messages) {
    for (const Msg& m : messages)
      console->messageLocked(("kt/" + m.reader + '/' + m.kind).toUtf8(), m.payload, false);
  }
  // "READER@SECONDS", or "-" when the tag is present nowhere.
  QString place(const QString& tag) {
    const QJsonObject t = console->tags(tag).value("tags").toArray().at(0).toObject();
    if (t.value("reader").isNull()) return "-";
    return t.value("reader").toString() + '@' + QString::number(
        (kestrin::site::ParseTime(t.value("since").toString()).value_or(0) - 1'800'000'000'000LL) / 1000);
  }
  // The tag's visits, newest first, "READER:ARRIVED-LEFT" in seconds ("open" while present).
  QStringList visits(const QString& tag) {
    VisitFilter f;
    f.tag = tag;
    QStringList out;
    for (const QJsonObject& v : console->visits(f)) {
      auto s = [&](const char* key) {
        const auto t = kestrin::site::ParseTime(v.value(key).toString());
        return t ? QString::number((*t - 1'800'000'000'000LL) / 1000) : QStringLiteral("open");
      };
      out << v.value("reader").toString() + ':' + s("arrived") + '-' + s("left");
    }
    return out;
  }
  std::unique_ptr<Console> console;
  History* history = nullptr;
};

}  // namespace

class SiteModelTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row: the messages in the order the broker delivers them, then where
  // tag 0012D687 is and its visits in the history.
  void TagPlaceAndVisits_data() {
    QTest::addColumn<std::vector<Msg>>("messages");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QStringList>("visits");
    const QString t = "0012D687";
    QTest::newRow("arrive then leave: one whole visit, present nowhere")
        << std::vector<Msg>{Arrive("A", t, 10, 1), Leave("A", t, 10, 20, 30, 2)} << "-" << QStringList{"A:10-30"};
    QTest::newRow("a repeated message (same queue and seq) is stored once")
        << std::vector<Msg>{Arrive("A", t, 10, 1), Arrive("A", t, 10, 1), Leave("A", t, 10, 20, 30, 2),
                            Leave("A", t, 10, 20, 30, 2)}
        << "-" << QStringList{"A:10-30"};
    QTest::newRow("the same seq from another queue of the bridge is a message of its own")
        << std::vector<Msg>{Arrive("A", t, 10, 1, "q1"), Leave("A", t, 10, 20, 30, 1, "q2")} << "-"
        << QStringList{"A:10-30"};
    QTest::newRow("moves from reader to reader: the latest arrive")
        << std::vector<Msg>{Arrive("A", t, 10, 1), Arrive("B", t, 40, 1), Leave("A", t, 10, 35, 50, 2)}
        << "B@40" << QStringList{"B:40-open", "A:10-50"};
    QTest::newRow("present at two readers: the latest arrive, whichever came first on the broker")
        << std::vector<Msg>{Arrive("B", t, 40, 1), Arrive("A", t, 10, 1)} << "B@40"
        << QStringList{"B:40-open", "A:10-open"};
    QTest::newRow("a late backlog lands at its times and does not undo the visit present now")
        << std::vector<Msg>{Arrive("A", t, 100, 7), Arrive("A", t, 10, 3), Leave("A", t, 10, 20, 30, 4)}
        << "A@100" << QStringList{"A:100-open", "A:10-30"};
    QTest::newRow("a leave whose arrive never came makes a whole visit")
        << std::vector<Msg>{Leave("A", t, 10, 20, 30, 2)} << "-" << QStringList{"A:10-30"};
    QTest::newRow("the retained present list at start places the tag, with no visit made up")
        << std::vector<Msg>{Present("A", {t + "@10"}), Present("B", {t + "@40"})} << "B@40" << QStringList{};
    QTest::newRow("an empty present list: the tag has gone from that reader")
        << std::vector<Msg>{Present("A", {t + "@10"}), Present("B", {t + "@40"}), Present("B", {})} << "A@10"
        << QStringList{};
  }
  void TagPlaceAndVisits() {
    QFETCH(std::vector<Msg>, messages);
    QFETCH(QString, place);
    QFETCH(QStringList, visits);
    QTemporaryDir dir;
    Site site(dir.path());
    site.feed(messages);
    QCOMPARE(site.place("0012D687"), place);
    QCOMPARE(site.visits("0012D687"), visits);
  }

  void MovesFollowTheVisits() {
    QTemporaryDir dir;
    Site site(dir.path());
    const QString t = "0012D687";
    site.feed({Arrive("A", t, 10, 1), Leave("A", t, 10, 15, 20, 2), Arrive("A", t, 30, 3), Leave("A", t, 30, 35, 40, 4),
               Arrive("B", t, 50, 1)});
    QStringList moves;
    for (const QJsonValue& m : site.console->tag(t)->value("moves").toArray())
      moves << m["from"].toString("-") + '>' + m["to"].toString();
    QCOMPARE(moves, (QStringList{"A>B", "->A"}));  // newest first; a return to the same reader is no move
  }

  void RepeatAfterRestartIsStillStoredOnce() {
    QTemporaryDir dir;
    const QString t = "0012D687";
    {
      Site site(dir.path());
      site.feed({Arrive("A", t, 10, 1)});
    }
    Site again(dir.path());
    // The bridge sends its unacknowledged message again after the console
    // restarted; the visit it began stays one row and is completed.
    again.feed({Arrive("A", t, 10, 1), Leave("A", t, 10, 20, 30, 2)});
    QCOMPARE(again.visits(t), QStringList{"A:10-30"});
    const QJsonObject reader = again.console->readers().value("readers").toArray().at(0).toObject();
    QCOMPARE(reader.value("arrives_total").toInt(), 0);  // the repeat is not counted again
    QCOMPARE(reader.value("leaves_total").toInt(), 1);
  }

  void RetentionRemovesOnlyVisitsThatEndedBeforeIt() {
    QTemporaryDir dir;
    Site site(dir.path());
    site.feed({Arrive("A", "00000001", 10, 1), Leave("A", "00000001", 10, 20, 30, 2), Arrive("A", "00000002", 60, 3),
               Arrive("A", "00000003", 5, 4), Leave("A", "00000003", 5, 60, 70, 5)});
    QCOMPARE(site.history->prune(1'800'000'000'000LL + 50'000), qint64(1));
    QCOMPARE(site.visits("00000001"), QStringList{});
    QCOMPARE(site.visits("00000002"), QStringList{"A:60-open"});  // still present, arrived after the cutoff
    QCOMPARE(site.visits("00000003"), QStringList{"A:5-70"});     // began before, ended after
  }

  void UnreadablePayloadsChangeNothing() {
    QTemporaryDir dir;
    Site site(dir.path());
    site.feed({{"A", "events", "not json"}, {"A", "events", "{\"event\":\"arrive\",\"tag\":\"0012D687\"}"},
               {"A", "present", "[1,2]"}, {"A", "status", "\xff\xfe"}});
    QCOMPARE(site.console->tags("").value("tags").toArray().size(), 0);
    QCOMPARE(site.history->count(), qint64(0));
  }

  // What a bridge's status says, as the readers list shows it.
  void ReaderFromStatus() {
    QTemporaryDir dir;
    Site site(dir.path());
    site.feed({{"A", "status",
                R"({"state":"online","device":"/dev/ttyUSB0","speed":"19200,e,8,1","since":"2026-12-12T10:15:18.000Z",)"
                R"("control":true,"storage":"memory","waiting":{"memory":12,"disk":3}})"},
               {"B", "status", R"({"state":"offline"})"},
               {"A", "state/gain", "3"},
               {"A", "state/speed", "\"9600,n,8,1\""}});
    const QJsonArray readers = site.console->readers().value("readers").toArray();
    QCOMPARE(readers.size(), 2);
    const QJsonObject a = readers.at(0).toObject();
    QCOMPARE(a.value("online").toBool(), true);
    QCOMPARE(a.value("waiting").toObject(), (QJsonObject{{"disk", 3}, {"memory", 12}}));
    // Without a login the console may not change anything, whatever the bridge takes.
    QCOMPARE(a.value("control").toBool(), false);
    QVERIFY(a.value("control_reason").toString().contains("--password-file"));
    QCOMPARE(readers.at(1).toObject().value("state").toString(), QString("offline"));
    QCOMPARE(site.console->reader("A")->value("settings").toObject(),
             (QJsonObject{{"gain", 3}, {"speed", "9600,n,8,1"}}));
    QVERIFY(!site.console->reader("C"));
  }
};

QTEST_GUILESS_MAIN(SiteModelTest)
#include "model_test.moc"
