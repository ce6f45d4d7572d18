// The catalogue's bytes against a table made with iconv, and the way the
// bytes come back to screen text.
#include <QFile>
#include <QtTest>

#include "i18n/catalogue.h"
#include "i18n/lamp_texts.h"

using namespace kestrin;

class CatalogueTest : public QObject {
  Q_OBJECT
 private slots:
  // Every text of every row and column, byte for byte.
  void everyRowMatchesTheCodePageBytes() {
    QFile file(QStringLiteral(CATALOGUE_BYTES));
    QVERIFY(file.open(QIODevice::ReadOnly));
    int checked = 0;
    while (!file.atEnd()) {
      const QByteArray line = file.readLine().trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      const QList<QByteArray> f = line.split(' ');
      QCOMPARE(f.size(), 3);
      const int row = f[0].toInt(), col = f[1].toInt();
      const QByteArray expected = QByteArray::fromHex(f[2]);
      const std::string& actual = Msg(row, col);
      if (QByteArray::fromStdString(actual) != expected)
        QFAIL(qPrintable(QStringLiteral("row %1 column %2: %3, expected %4")
                             .arg(row)
                             .arg(col)
                             .arg(QString::fromLatin1(QByteArray::fromStdString(actual).toHex()),
                                  QString::fromLatin1(f[2]))));
      ++checked;
    }
    QCOMPARE(checked, kMessageRows * kLanguageCount);
  }

  // The same characters in two code pages are two byte strings, and each
  // comes back to the same screen text through its own code page.
  void chineseColumnsDecodeThroughTheirOwnCodePage_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("simplified");
    QTest::addColumn<QString>("traditional");
    QTest::newRow("title") << 0 << QStringLiteral("Kestrin 工具程式 R0185") << QStringLiteral("Kestrin 工具程式 R0185");
    QTest::newRow("start scan") << 1 << QStringLiteral("请先扫描读卡机!") << QStringLiteral("請先掃描讀卡機!");
    QTest::newRow("ascii inside") << 22 << QStringLiteral("读取读卡机资讯完成. (串口")
                                  << QStringLiteral("讀取讀卡機資訊完成. (串口");
    QTest::newRow("tag id") << 14 << QStringLiteral("TAG ID") << QStringLiteral("TAG ID");
  }
  void chineseColumnsDecodeThroughTheirOwnCodePage() {
    QFETCH(int, row);
    QFETCH(QString, simplified);
    QFETCH(QString, traditional);
    QCOMPARE(ToDisplay(Msg(row, 1), 1), simplified);
    QCOMPARE(ToDisplay(Msg(row, 2), 2), traditional);
    if (simplified == traditional && simplified.toLatin1() != simplified.toUtf8())
      QVERIFY(Msg(row, 1) != Msg(row, 2));
  }

  void englishTextsStandAsTheyAre() {
    QCOMPARE(Msg(24, 0), std::string("Reader Not Find"));
    QCOMPARE(Msg(66, 0), std::string("TReader Reset Error"));
    QCOMPARE(Msg(14, 1), std::string("TAG ID"));
    QCOMPARE(Msg(14, 2), std::string("TAG ID"));
  }

  // Composed captions: ASCII suffixes and numbers appended to code-page bytes.
  void appendedAsciiSurvivesDecoding() {
    QCOMPARE(ToDisplay(Msg(21, 1) + " : #3", 1), QStringLiteral("扫描串口 : #3"));
    QCOMPARE(ToDisplay(Msg(21, 2) + " : #16", 2), QStringLiteral("掃描串口 : #16"));
  }

  // Bytes that are not text of the code page show as replacement characters
  // instead of breaking anything; a lead byte cut off at the end is dropped.
  void brokenBytesBecomeReplacementCharacters() {
    const QString gb = ToDisplay(std::string("A\xff\xfe" "B"), 1);
    QVERIFY(gb.startsWith('A') && gb.endsWith('B') && gb.contains(QChar::ReplacementCharacter));
    QCOMPARE(ToDisplay(Msg(1, 2).substr(0, 3), 2), QStringLiteral("請"));
  }

  // The lamps' spoken descriptions exist in every language, differ between
  // languages, and each Chinese text survives its own code page.
  void lampDescriptionsInEveryLanguage() {
    for (bool tagLamp : {false, true})
      for (LampState st : {LampState::Yellow, LampState::Red, LampState::White, LampState::Blinking}) {
        const QString en = LampDescription(tagLamp, st, 0);
        QVERIFY(!en.isEmpty());
        for (int lang : {1, 2}) {
          const QString text = LampDescription(tagLamp, st, lang);
          QVERIFY2(text != en, qPrintable(text));
          const std::string bytes = FromDisplay(text, lang);
          QCOMPARE(ToDisplay(bytes, lang), text);
          QVERIFY(!ToDisplay(bytes, lang).contains(QChar::ReplacementCharacter));
          QVERIFY(!QByteArray::fromStdString(bytes).contains('?'));
        }
      }
  }

  void fromDisplayIsTheInverse() {
    for (int row = 0; row < kMessageRows; ++row)
      for (int lang = 0; lang < kLanguageCount; ++lang)
        QCOMPARE(FromDisplay(ToDisplay(Msg(row, lang), lang), lang), Msg(row, lang));
  }
};

QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
