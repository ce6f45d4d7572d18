// The shared texts: escaped bytes that read back unambiguously, hexadecimal,
// CSV fields and UTC times.
#include <QDateTime>
#include <QtTest>
#include <cctype>
#include <map>

#include "text/text.h"

using namespace kestrin;

namespace {

// Reads an escaped text back; nothing when it holds anything Printable never writes.
std::optional<std::string> Unescape(const std::string& text) {
  // Accepts only printable ASCII and decodes just \\, \t, \n, \r and \x with two lower-case hex
  // digits; anything else, such as upper-case hex or a trailing backslash, gives nothing.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        // Both hex digits must be present: for a text ending in "\x4", i + 2 equals the size and
        // the result is nothing.
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string hh = text.substr(i + 1, 2);
        if (hh.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        out += static_cast<char>(std::stoi(hh, nullptr, 16));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

class TextTest : public QObject {
  Q_OBJECT
 private slots:
  void PrintableByteClasses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("want");
    // Named escapes exist only for tab, LF and CR; every other byte outside space..tilde becomes
    // \x with lower-case hex.
    QTest::newRow("printable ASCII") << QByteArray(" A~z0") << QByteArray(" A~z0");
    QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
    QTest::newRow("tab lf cr") << QByteArray("\t\n\r") << QByteArray("\\t\\n\\r");
    QTest::newRow("NUL") << QByteArray("\0", 1) << QByteArray("\\x00");
    QTest::newRow("escape, lower case") << QByteArray("\x1b[2J") << QByteArray("\\x1b[2J");
    QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray("\\x7f");
    QTest::newRow("high bytes") << QByteArray("\x80\xc3\xa4\xff") << QByteArray("\\x80\\xc3\\xa4\\xff");
    QTest::newRow("empty") << QByteArray() << QByteArray();
  }
  void PrintableByteClasses() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, want);
    QCOMPARE(QByteArray::fromStdString(Printable(bytes.toStdString())), want);
  }

  // Every byte value, alone and after each other: printable ASCII only, and
  // it reads back as the bytes it came from.
  void PrintableIsUnambiguousForEveryByte() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // The reversed string puts each byte next to different neighbours; the third input is text
    // that already looks escaped and must not read back as 'A'.
    for (const std::string& bytes : {all, std::string(all.rbegin(), all.rend()), std::string("\\x41\\\\x")}) {
      const std::string text = Printable(bytes);
      const std::optional<std::string> back = Unescape(text);
      QVERIFY2(back.has_value(), text.c_str());
      QCOMPARE(*back, bytes);
    }
  }

  void HexDigits() {
    // Hex writes upper-case digits separated by single spaces, unlike Printable's lower-case
    // escapes.
    QCOMPARE(Hex(std::string("\x00\x0a\x41\xff", 4)), std::string("00 0A 41 FF"));
    QCOMPARE(Hex(""), std::string());
    QCOMPARE(HexByte(0x5c), std::string("5C"));
  }

  void CsvQuoting_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("want");
    QTest::newRow("plain") << "0012D687" << "0012D687";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    // A quote inside the field is doubled and the whole field is wrapped; spaces alone do not
    // trigger quoting.
    QTest::newRow("quotes doubled") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line break") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("spaces stay bare") << " a b " << " a b ";
  }
  void CsvQuoting() {
    QFETCH(QString, field);
    QFETCH(QString, want);
    QCOMPARE(QString::fromStdString(CsvField(field.toStdString())), want);
  }

  void IsoUtcTimes_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("want");
    QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
    QTest::newRow("milliseconds kept") << qint64(1797070530123) << "2026-12-12T10:15:30.123Z";
    QTest::newRow("leap day, last millisecond") << qint64(1709251199999) << "2024-02-29T23:59:59.999Z";
    // -1 ms gives the last millisecond of 1969, so times before the epoch round down rather than
    // toward zero.
    QTest::newRow("before the epoch") << qint64(-1) << "1969-12-31T23:59:59.999Z";
  }
  void IsoUtcTimes() {
    QFETCH(qint64, ms);
    QFETCH(QString, want);
    QCOMPARE(QString::fromStdString(IsoUtc(ms)), want);
  }

  // The same text as Qt's ISO 8601 form, over two centuries of odd instants.
  void IsoUtcAgreesWithQt() {
    int64_t ms = 0;
    for (int i = 0; i < 2000; ++i) {
      // The first step is 3,155,760,000 ms; each later step adds 7919 ms more, so the instants do
      // not fall on a fixed rhythm.
      ms += 3'155'760'000LL + i * 7919LL;  // about 36.5 days, drifting through every field
      QCOMPARE(QString::fromStdString(IsoUtc(ms)),
               QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
    }
  }

  // Serial numbers that name topics, folders, node IDs and services: the safe
  // ones keep their names, the others never meet one of them.
  void ReaderNames_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "KS123456" << "KS123456";
    QTest::newRow("underscore and dash") << "KT_0-001" << "KT_0-001";
    // In these rows, a serial holding anything besides letters, digits, underscore and dash, or
    // starting with two underscores, gets a "__" prefix, with each such byte and each underscore
    // written as '_' and two lower-case hex digits.
    QTest::newRow("dot") << "KT.00001" << "__KT_2e00001";
    QTest::newRow("plus") << "KT+00001" << "__KT_2b00001";
    QTest::newRow("underscore beside an escape") << "K_.1" << "__K_5f_2e1";
    QTest::newRow("looks escaped") << "__KT" << "___5f_5fKT";
    QTest::newRow("slash and backslash") << "a/b\\c" << "__a_2fb_5cc";
    QTest::newRow("dot dot") << ".." << "___2e_2e";
    QTest::newRow("empty") << "" << "__";
  }
  void ReaderNames() {
    QFETCH(QString, serial);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(ReaderName(serial.toStdString())), name);
  }

  void ReaderNamesNeverCollideAndAreAlwaysPlain() {
    // Every serial number of up to three bytes from an alphabet of the bytes
    // the rule treats differently.
    const std::string alphabet = std::string("a_.-2e\xff", 7) + std::string(1, '\0');
    std::vector<std::string> serials{""};
    // Grows the list one length at a time: [from, to) holds the previous length's serials, giving
    // 1 + 8 + 64 + 512 = 585 in all.
    for (size_t from = 0, len = 0; len < 3; ++len) {
      const size_t to = serials.size();
      for (size_t i = from; i < to; ++i)
        for (char c : alphabet) serials.push_back(serials[i] + c);
      from = to;
    }
    std::map<std::string, std::string> seen;
    for (const std::string& s : serials) {
      const std::string name = ReaderName(s);
      QVERIFY(!name.empty());
      for (char c : name) QVERIFY2(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-', name.c_str());
      // emplace fails on a name already seen, and the message then names both serials that
      // produced it.
      const auto [it, fresh] = seen.emplace(name, s);
      QVERIFY2(fresh, qPrintable(QString::fromStdString(Printable(s) + " and " + Printable(it->second) + " -> " + name)));
    }
  }

  void WallClockIsNow() {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int64_t now = WallMsNow();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Reading the system clock before and after brackets the call, so WallMsNow must fall within
    // that interval.
    QVERIFY(now >= before && now <= after);
  }
};

QTEST_GUILESS_MAIN(TextTest)
#include "text_test.moc"
