// A read's message as it goes to the broker: written in one pass, yet the
// same bytes as Qt's JSON writer gives for its fields, with the reader, the
// queue and the number after them (what consumers and the queue on disk
// have always seen).
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <limits>

#include "bridge/record.h"

using namespace kestrin::mqtt;

namespace {

QByteArray QtCompact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// What Qt writes for the fields, then "reader", "queue" and "seq" in that order.
QByteArray Expected(const QJsonObject& fields, const QString& reader, const QByteArray& queue, quint64 seq) {
  QByteArray text = QtCompact(fields);
  text.chop(1);
  const QByteArray readerText = QtCompact(QJsonObject{{QStringLiteral("reader"), reader}});
  return text + (fields.isEmpty() ? "" : ",") + readerText.mid(1, readerText.size() - 2) + ",\"queue\":\"" + queue +
         "\",\"seq\":" + QByteArray::number(seq) + '}';
}

}  // namespace

class RecordTest : public QObject {
  Q_OBJECT
 private slots:
  void writtenAsQtWritesIt_data() {
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("reader");
    const QString awkward = QStringLiteral("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f é €") + QChar(0xd83d) + QChar(0xde00);
    QTest::newRow("read") << QJsonObject{{"time", "2026-12-12T10:15:30.123Z"}, {"port", 3}, {"tag", "0012D687"},
                                         {"id", 1234567}, {"count", 1}}
                          << QStringLiteral("KT000007");
    QTest::newRow("read by path") << QJsonObject{{"port", QJsonValue::Null}, {"count", 2}} << QStringLiteral("KT000007");
    QTest::newRow("leave") << QJsonObject{{"event", "leave"}, {"dwell_s", 12.345}, {"reads", qint64(110)}}
                           << QStringLiteral("R");
    QTest::newRow("numbers") << QJsonObject{{"whole double", 12.0}, {"tenth", 0.1}, {"big", 1e21}, {"tiny", 1.5e-7},
                                            {"negative", -60}, {"past 2^53", qint64(9007199254740993)},
                                            {"infinite", std::numeric_limits<double>::infinity()}}
                             << QStringLiteral("R");
    QTest::newRow("awkward text") << QJsonObject{{awkward, awkward}} << awkward;
    QTest::newRow("lone surrogates") << QJsonObject{{"tag", QString(QChar(0xd800)) + "x" + QChar(0xdc00)}}
                                     << QString(QChar(0xdfff));
    QTest::newRow("nested, true, false") << QJsonObject{{"a", QJsonArray{1, "x", QJsonObject{{"k", false}}}},
                                                        {"b", true}, {"c", QJsonArray{}}, {"d", QJsonObject{}}}
                                         << QStringLiteral("R");
    QTest::newRow("no fields") << QJsonObject{} << QStringLiteral("R");
  }
  void writtenAsQtWritesIt() {
    QFETCH(QJsonObject, fields);
    QFETCH(QString, reader);
    const OutgoingRecord record{fields, reader, "Qx9a0B", 42};
    QCOMPARE(record.text(), Expected(fields, reader, "Qx9a0B", 42));
  }
};

QTEST_GUILESS_MAIN(RecordTest)
#include "record_test.moc"
