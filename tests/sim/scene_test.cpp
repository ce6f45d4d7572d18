// Scenes: the file format, and the tags answering in turn as they enter and
// leave the field, with their losses drawn from the seed.
#include <QtTest>

#include "sim/reader_model.h"
#include "sim/scene.h"

using namespace kestrin::sim;

namespace {

Scene Parse(const char* text) {
  const kestrin::Result<Scene> s = ParseScene(text);
  if (!s) qFatal("scene: %s", s.error().message.c_str());
  return *s;
}

// The answers to polls at `from`, from+every, ... up to `to` ("-" for none).
QStringList Answers(ScenePlayer& player, int64_t from, int64_t to, int64_t every) {
  QStringList out;
  for (int64_t t = from; t <= to; t += every) {
    const auto tag = player.poll(t);
    out << (tag ? QString::fromStdString(*tag) : QString("-"));
  }
  return out;
}

}  // namespace

class SceneTest : public QObject {
  Q_OBJECT
 private slots:
  void BadLinesAreNamed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("too few fields") << QByteArray("# c\n0012D687 0\n") << "line 2: expected";
    QTest::newRow("too many fields") << QByteArray("0012D687 0 1 0.5 x\n") << "line 1: expected";
    QTest::newRow("short tag") << QByteArray("0012D68 0 1\n") << "line 1: tag";
    QTest::newRow("tag not hex") << QByteArray("0012D68G 0 1\n") << "line 1: tag";
    QTest::newRow("negative enter") << QByteArray("0012D687 -1 1\n") << "line 1: ENTER_S";
    QTest::newRow("exponent") << QByteArray("0012D687 1e3 -\n") << "line 1: ENTER_S";
    QTest::newRow("leave before enter") << QByteArray("0012D687 5 5\n") << "line 1: LEAVE_S must be after";
    QTest::newRow("loss above 1") << QByteArray("0012D687 0 - 1.5\n") << "line 1: LOSS";
    QTest::newRow("loss as percent") << QByteArray("0012D687 0 - 20%\n") << "line 1: LOSS";
    QTest::newRow("overlapping visits") << QByteArray("0012D687 0 10\n\n0012D687 9 20\n") << "line 3: tag 0012D687 is in the field already (line 1)";
    QTest::newRow("a visit after one that stays") << QByteArray("0012D687 0 -\n0012D687 9 20\n") << "line 2:";
    QTest::newRow("empty") << QByteArray("# nothing\n\n") << "the scene has no tag";
  }
  void BadLinesAreNamed() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const auto scene = ParseScene(text.toStdString());
    const std::string why = scene.error().message;
    QVERIFY(!scene);
    QVERIFY2(QString::fromStdString(why).startsWith(error), why.c_str());
  }

  void LinesAreRead() {
    const Scene s = Parse("# gate\n  0012D687\t0  60.5 0.2  # staff\n7FFFFFFF 5.25 -\n0012D687 70 80\n");
    QCOMPARE(s.tags.size(), size_t(3));
    QCOMPARE(s.tags[0].tag, std::string("0012D687"));
    QCOMPARE(s.tags[0].enterMs, int64_t(0));
    QCOMPARE(s.tags[0].leaveMs, int64_t(60500));
    QCOMPARE(s.tags[0].loss, 0.2);
    QCOMPARE(s.tags[1].enterMs, int64_t(5250));
    QCOMPARE(s.tags[1].leaveMs, int64_t(-1));
    QCOMPARE(s.tags[1].loss, 0.0);
  }

  // One tag per poll, in the order of the file, among the tags in the field
  // at the time of the poll; none when the field is empty.
  void TagsInTheFieldAnswerInTurn() {
    ScenePlayer player(Parse("AAAAAAAA 1 3\nBBBBBBBB 0 2\nCCCCCCCC 2 -\n"), 1);
    QCOMPARE(Answers(player, 0, 3500, 500),
             QStringList({"BBBBBBBB", "BBBBBBBB", "AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "AAAAAAAA", "CCCCCCCC",
                          "CCCCCCCC"}));
    ScenePlayer later(Parse("AAAAAAAA 1 2\n"), 1);
    QCOMPARE(Answers(later, 0, 2000, 1000), QStringList({"-", "AAAAAAAA", "-"}));
  }

  // A lost read leaves its poll unanswered and passes the turn on; the seed
  // decides which reads are lost, the same each time.
  void LossesFollowTheSeed() {
    const Scene scene = Parse("AAAAAAAA 0 - 0.2\nBBBBBBBB 0 - 0.2\n");
    ScenePlayer a(scene, 7), b(scene, 7), c(scene, 8);
    const QStringList first = Answers(a, 0, 99999, 10);
    QCOMPARE(Answers(b, 0, 99999, 10), first);
    QVERIFY(Answers(c, 0, 99999, 10) != first);
    const double lost = static_cast<double>(first.count("-")) / first.size();
    QVERIFY2(lost > 0.18 && lost < 0.22, QByteArray::number(lost));
    // Turns still alternate: B never answers twice in a row without a lost A between.
    for (qsizetype i = 1; i < first.size(); ++i) QVERIFY(first[i] == "-" || first[i] != first[i - 1]);

    ScenePlayer never(Parse("AAAAAAAA 0 - 1\n"), 1);
    QCOMPARE(Answers(never, 0, 1000, 100).count("-"), qsizetype(11));
  }

  // The reader plays the scene from its first tag poll, not from its start.
  void SceneStartsAtTheFirstPoll() {
    ReaderConfig config;
    config.scene = Parse("AAAAAAAA 0 1\nBBBBBBBB 1 -\n");
    ReaderModel model(config);
    model.setTime(50000);
    QVERIFY(model.handle("A00F")->find("AAAAAAAA") != std::string::npos);
    model.setTime(50999);
    QVERIFY(model.handle("A00F")->find("AAAAAAAA") != std::string::npos);
    model.setTime(51000);
    QVERIFY(model.handle("A00F")->find("BBBBBBBB") != std::string::npos);
  }
};

QTEST_GUILESS_MAIN(SceneTest)
#include "scene_test.moc"
