// The companion windows' texts: every entry in every language, the Chinese
// columns in their code pages, and the port-failure tooltips, whose English
// stays word for word what operators know.
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtTest>

#include "i18n/catalogue.h"
#include "i18n/companion_texts.h"
#include "reader/open_failure.h"

using namespace kestrin;

namespace {

// Gathers every "%" followed by one digit, sorted, so that languages that put the same
// placeholders in a different order still compare equal; for "%2 of %1" it gives "%1", "%2". Only
// one digit is taken, so "%10" would count as "%1".
QStringList Placeholders(const QString& text) {
  QStringList out;
  // Static so that the pattern is built once for every call.
  static const QRegularExpression marker(QStringLiteral("%[0-9]"));
  for (auto it = marker.globalMatch(text); it.hasNext();) out << it.next().captured();
  out.sort();
  return out;
}

}  // namespace

class CompanionTextsTest : public QObject {
  Q_OBJECT
 private slots:
  // Each text is there in all three languages, the Chinese ones decode
  // without a fault through their own code page and encode back to the same
  // bytes, and every language fills in the same placeholders.
  void everyEntryInEveryLanguage() {
    // The table holds raw code-page bytes, indexed by row and then by language.
    const auto& table = CompanionTable();
    for (int row = 0; row < kCompanionTexts; ++row) {
      // The cast assumes that the Tx values run from 0 to kCompanionTexts - 1 in table order.
      const auto t = static_cast<Tx>(row);
      for (int lang = 0; lang < kLanguageCount; ++lang)
        QVERIFY2(!table[static_cast<size_t>(row)][static_cast<size_t>(lang)].empty(),
                 qPrintable(QStringLiteral("row %1 language %2").arg(row).arg(lang)));
      // Only columns 1 and 2 hold code-page bytes; column 0 is checked for emptiness only.
      for (int lang : {1, 2}) {
        const QByteArray bytes =
            QByteArray::fromStdString(table[static_cast<size_t>(row)][static_cast<size_t>(lang)]);
        // GB2312 for column 1 and Big5 for column 2, the same pairing that Text and FromDisplay
        // are expected to use.
        QStringDecoder dec(lang == 1 ? "GB2312" : "Big5");
        const QString text = dec.decode(bytes);
        // A decoder error, a replacement character or a 0x1a substitute control each counts as a
        // byte that the code page does not map.
        QVERIFY2(
            !dec.hasError() && !text.contains(QChar::ReplacementCharacter) && !text.contains(QChar(0x1a)),
            qPrintable(QStringLiteral("row %1 language %2").arg(row).arg(lang)));
        // Text must agree with a plain decode of the stored bytes, and FromDisplay must give back
        // exactly those bytes, so the two directions round-trip.
        QCOMPARE(Text(t, lang), text);
        QCOMPARE(QByteArray::fromStdString(FromDisplay(text, lang)), bytes);
      }
      // Placeholders are compared against English, so a translation that drops or adds one fails
      // here.
      QCOMPARE(Placeholders(Text(t, 1)), Placeholders(Text(t, 0)));
      QCOMPARE(Placeholders(Text(t, 2)), Placeholders(Text(t, 0)));
    }
  }

  // The same characters in the two scripts are different bytes: the columns
  // were not swapped or copied.
  void chineseColumnsAreTheirOwn() {
    QCOMPARE(Text(Tx::MenuTagList, 1), QStringLiteral("标签列表"));
    QCOMPARE(Text(Tx::MenuTagList, 2), QStringLiteral("標籤列表"));
    // The two Chinese columns of this row hold different byte strings.
    QVERIFY(CompanionTable()[size_t(Tx::MenuPorts)][1] != CompanionTable()[size_t(Tx::MenuPorts)][2]);
  }

  // The kind travels as an int because QFETCH needs a type that Qt can store in a test row. Every
  // row uses port number 3, hence the "COM3" prefix. A given reason replaces the built-in wording:
  // with NotMapped it follows a dash in place of the settings-file hint, and with Other it stands
  // alone. The reason stays as given, in English, in the Traditional text.
  void openFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("traditional");
    QTest::newRow("not mapped")
        << int(link::OpenError::NotMapped) << ""
        << ""
        << "COM3: no device for this port number (see the [Ports] group of the settings file)"
        << "COM3: 此串口號碼沒有對應的裝置 (請看設定檔的 [Ports] 群組)";
    QTest::newRow("not mapped, settings unreadable")
        << int(link::OpenError::NotMapped) << ""
        << "the settings file /x cannot be read or parsed"
        << "COM3: no device for this port number — the settings file /x cannot be read or parsed"
        << "COM3: 此串口號碼沒有對應的裝置 - the settings file /x cannot be read or parsed";
    QTest::newRow("missing") << int(link::OpenError::Missing) << "/dev/ttyUSB0"
                             << "No such file"
                             << "COM3 (/dev/ttyUSB0): no such device — is the adapter plugged in?"
                             << "COM3 (/dev/ttyUSB0): 沒有此裝置 - 轉接器是否已插上?";
    QTest::newRow("busy") << int(link::OpenError::Busy) << "/dev/ttyUSB0"
                          << ""
                          << "COM3 (/dev/ttyUSB0): busy — another program holds the port"
                          << "COM3 (/dev/ttyUSB0): 使用中 - 另一個程式佔用此串口";
    QTest::newRow("held by tag reading") << int(link::OpenError::InUse) << "/dev/ttyUSB0"
                                         << ""
                                         << "COM3 (/dev/ttyUSB0): tag reading holds the port"
                                         << "COM3 (/dev/ttyUSB0): 讀取TAG中, 串口已被佔用";
    QTest::newRow("denied") << int(link::OpenError::Permission) << "/dev/ttyS0"
                            << ""
                            << "COM3 (/dev/ttyS0): permission denied — add your user to the dialout group "
                               "(sudo usermod -aG dialout $USER) and log in again"
                            << "COM3 (/dev/ttyS0): 權限不足 - 請將使用者加入 dialout 群組 "
                               "(sudo usermod -aG dialout $USER) 並重新登入";
    QTest::newRow("system words") << int(link::OpenError::Other) << "/dev/ttyS0"
                                  << "Input/output error"
                                  << "COM3 (/dev/ttyS0): Input/output error"
                                  << "COM3 (/dev/ttyS0): Input/output error";
    QTest::newRow("no words") << int(link::OpenError::Other) << "/dev/ttyS0"
                              << ""
                              << "COM3 (/dev/ttyS0): cannot be opened"
                              << "COM3 (/dev/ttyS0): 無法開啟";
  }
  void openFailures() {
    QFETCH(int, kind);
    QFETCH(QString, device);
    QFETCH(QString, reason);
    QFETCH(QString, english);
    QFETCH(QString, traditional);
    // Built in the order kind, device path, reason.
    const link::OpenError e{static_cast<link::OpenError::Kind>(kind), device.toStdString(),
                            reason.toStdString()};
    // Without a language argument the English text comes back. Language 1 is only checked for its
    // "COM3" prefix.
    QCOMPARE(QString::fromStdString(reader::DescribeOpenFailure(3, e)), english);
    QCOMPARE(QString::fromStdString(reader::DescribeOpenFailure(3, e, 2)), traditional);
    QVERIFY(QString::fromStdString(reader::DescribeOpenFailure(3, e, 1)).startsWith(QStringLiteral("COM3")));
  }
};

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(CompanionTextsTest)
#include "companion_texts_test.moc"
