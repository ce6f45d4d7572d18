// The records of `read` and the trace lines with bytes a reader may send in a
// verified reply but the simulated reader never does: every format stays one
// printable line, and the tag number is the unsigned one.
#include <QJsonDocument>
#include <QtTest>

#include "cli/tag_record.h"
#include "cli/text.h"
#include "cli/trace.h"

using namespace kestrin;
using namespace kestrin::cli;

class CliRecordsTest : public QObject {
  Q_OBJECT
 private slots:
  void Records_data() {
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("want");
    QTest::newRow("jsonl") << QByteArray("FFFFFFFF") << int(TagFormat::Jsonl)
                           << QByteArray("{\"count\":2,\"id\":4294967295,\"port\":3,\"tag\":\"FFFFFFFF\",\"time\":\"2026-12-12T10:15:30.123Z\"}");
    QTest::newRow("csv") << QByteArray("0012D687") << int(TagFormat::Csv)
                         << QByteArray("2026-12-12T10:15:30.123Z,3,0012D687,1234567,2");
    QTest::newRow("text") << QByteArray("0012D687") << int(TagFormat::Text)
                          << QByteArray("2026-12-12T10:15:30.123Z  TAG ID : 0001234567  0012D687(H)");
    QTest::newRow("jsonl control") << QByteArray("\x1b[2J\n\"\\\x01", 8) << int(TagFormat::Jsonl)
                                   << QByteArray("{\"count\":2,\"id\":2097152,\"port\":3,\"tag\":\"\\\\x1b[2J\\\\n\\\"\\\\\\\\\\\\x01\",\"time\":\"2026-12-12T10:15:30.123Z\"}");
    QTest::newRow("csv comma quote") << QByteArray("00,\"\r\xff\x7f" "1", 8) << int(TagFormat::Csv)
                                     << QByteArray("2026-12-12T10:15:30.123Z,3,\"00,\"\"\\r\\xff\\x7f1\",1,2");
    QTest::newRow("text control") << QByteArray("\x07\x08\t0000\x9b", 8) << int(TagFormat::Text)
                                  << QByteArray("2026-12-12T10:15:30.123Z  TAG ID : 0000000000  \\x07\\x08\\t0000\\x9b(H)");
  }
  void Records() {
    QFETCH(QByteArray, tag);
    QFETCH(int, format);
    QFETCH(QByteArray, want);
    const TagRead read{1797070530123, 3,  // 2026-12-12T10:15:30.123Z
                         tag.toStdString(), 2};
    const std::string line = FormatTag(static_cast<TagFormat>(format), read);
    QCOMPARE(QByteArray::fromStdString(line), want);
    for (unsigned char b : line) QVERIFY2(b >= 0x20 && b < 0x7F, line.c_str());
  }

  // The events of --events carry the same fields in every format; an arrive
  // has no last read and no dwell.
  void Events_data() {
    QTest::addColumn<bool>("leave");
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("want");
    QTest::newRow("jsonl arrive") << false << int(TagFormat::Jsonl)
                                  << QByteArray("{\"event\":\"arrive\",\"first\":\"2026-12-12T10:15:18.000Z\",\"id\":1234567,"
                                                "\"port\":3,\"reads\":2,\"tag\":\"0012D687\",\"time\":\"2026-12-12T10:15:30.123Z\"}");
    QTest::newRow("jsonl leave") << true << int(TagFormat::Jsonl)
                                 << QByteArray("{\"dwell_s\":12.005,\"event\":\"leave\",\"first\":\"2026-12-12T10:15:18.000Z\","
                                               "\"id\":1234567,\"last\":\"2026-12-12T10:15:30.005Z\",\"port\":3,\"reads\":2,"
                                               "\"tag\":\"0012D687\",\"time\":\"2026-12-12T10:15:30.123Z\"}");
    QTest::newRow("csv arrive") << false << int(TagFormat::Csv)
                                << QByteArray("arrive,2026-12-12T10:15:30.123Z,3,0012D687,1234567,2026-12-12T10:15:18.000Z,,,2");
    QTest::newRow("csv leave") << true << int(TagFormat::Csv)
                               << QByteArray("leave,2026-12-12T10:15:30.123Z,3,0012D687,1234567,2026-12-12T10:15:18.000Z,"
                                             "2026-12-12T10:15:30.005Z,12.005,2");
    QTest::newRow("text arrive") << false << int(TagFormat::Text)
                                 << QByteArray("2026-12-12T10:15:30.123Z  arrive  0012D687  id 1234567  first "
                                               "2026-12-12T10:15:18.000Z  reads 2");
    QTest::newRow("text leave") << true << int(TagFormat::Text)
                                << QByteArray("2026-12-12T10:15:30.123Z  leave   0012D687  id 1234567  first "
                                              "2026-12-12T10:15:18.000Z  last 2026-12-12T10:15:30.005Z  dwell 12.005 s  reads 2");
  }
  void Events() {
    QFETCH(bool, leave);
    QFETCH(int, format);
    QFETCH(QByteArray, want);
    const TagEvent event{leave, 1797070530123, 3, "0012D687", 1797070518000, 1797070530005, 2};
    const std::string line = FormatEvent(static_cast<TagFormat>(format), event);
    QCOMPARE(QByteArray::fromStdString(line), want);
    if (format == int(TagFormat::Csv))
      QCOMPARE(QByteArray::fromStdString(line).count(',') + 1, qsizetype(kEventFields.size()));
  }

  // Texts of the program and the system keep their UTF-8; control and
  // direction-changing characters and broken UTF-8 do not pass.
  void PrintableTextKeepsUtf8Only() {
    QCOMPARE(PrintableText("COM1: busy \xe2\x80\x94 Ger\xc3\xa4t"), std::string("COM1: busy \xe2\x80\x94 Ger\xc3\xa4t"));
    QCOMPARE(PrintableText("a\x1b[31m\xe2\x80\xae\xc2\x9b"), std::string("a\\x1b[31m\\u{202E}\\u{009B}"));
    QCOMPARE(PrintableText("\xff\xfe/dev/tty"), std::string("\\xff\\xfe/dev/tty"));
  }

  void TraceLinesArePrintable() {
    link::TrafficRecord r;
    r.wallMs = 1250;
    r.port = 2;
    r.device = "/dev/pts/\x1b";
    r.sent = "\tA00F40\r";
    r.received = std::string("\n\x00\x1b]0;x\x07\r", 9);
    r.ending = link::TrafficRecord::Checksum;
    r.durationMs = 17;
    QCOMPARE(QByteArray::fromStdString(TraceLine(r, 1000)),
             QByteArray("+   250 ms COM2 /dev/pts/\\x1b sent 09 41 30 30 46 34 30 0D \"\\tA00F40\\r\" "
                        "recv 0A 00 1B 5D 30 3B 78 07 0D \"\\n\\x00\\x1b]0;x\\x07\\r\" checksum 17 ms"));
    r.kind = link::TrafficRecord::OpenFailed;
    r.reason = "busy\nline";
    QCOMPARE(QByteArray::fromStdString(TraceLine(r, 1000)), QByteArray("+   250 ms COM2 /dev/pts/\\x1b open failed: busy\\nline"));
  }
};

QTEST_GUILESS_MAIN(CliRecordsTest)
#include "cli_records_test.moc"
