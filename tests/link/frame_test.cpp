// The wire format: checksums, hexadecimal text and reply fields.
#include <QtTest>
#include <cstdio>

#include "link/frame.h"

using namespace kestrin::link;

class FrameTest : public QObject {
  Q_OBJECT
 private slots:
  // Each byte value from 0 to 255 must give the same two upper-case digits as printf's "%02X", so
  // 10 gives "0A" and 255 gives "FF".
  void ByteToHexMatchesPrintfForEveryByte() {
    for (int b = 0; b < 256; ++b) {
      char want[3];
      std::snprintf(want, sizeof want, "%02X", b);
      QCOMPARE(QByteArray::fromStdString(ByteToHex(b)), QByteArray(want));
    }
    // Only the low eight bits count: 0x1C7 drops the 0x100 and prints as "C7".
    QCOMPARE(QByteArray::fromStdString(ByteToHex(0x1C7)), QByteArray("C7"));  // low 8 bits only
  }

  // A length of zero or below reads no bytes, so the result is the starting value 0x09 whatever
  // the buffer holds.
  void XorChecksumOfNothingIsTab() {
    const uint8_t b[] = {0x41};
    QCOMPARE(int(XorChecksum(b, 0)), 0x09);
    QCOMPARE(int(XorChecksum(b, -3)), 0x09);
  }

  // The text is read as eight digits from the left, and a character that is not 0-9 or A-F counts
  // as 0. So "0000001f" is 16 (only the 1 counts), "1F" fills the top two digits (0x1F000000), a
  // ninth character onward is never read, and in "G0\r\n-+ 1" only the final 1 is a digit.
  void HexToInt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("value");
    QTest::newRow("plain") << QByteArray("0000001F") << qint32(31);
    QTest::newRow("lower case counts zero") << QByteArray("0000001f") << qint32(16);
    QTest::newRow("short text shifted up") << QByteArray("1F") << qint32(31 << 24);
    QTest::newRow("all ones is -1") << QByteArray("FFFFFFFF") << qint32(-1);
    QTest::newRow("sign bit") << QByteArray("80000000") << qint32(INT32_MIN);
    QTest::newRow("largest") << QByteArray("7FFFFFFF") << qint32(INT32_MAX);
    QTest::newRow("ninth char ignored") << QByteArray("0000001F99") << qint32(31);
    QTest::newRow("tag") << QByteArray("0012D687") << qint32(1234567);
    QTest::newRow("empty") << QByteArray("") << qint32(0);
    QTest::newRow("junk counts zero") << QByteArray("G0\r\n-+ 1") << qint32(1);
  }
  void HexToInt() {
    QFETCH(QByteArray, text);
    QFETCH(qint32, value);
    QCOMPARE(kestrin::link::HexToInt(text.toStdString()), value);
  }

  // Positions start at 1 and the cut is clipped to the text: position 5 with width 8 of "abcdef"
  // keeps "ef", position 0 is read as 1, and a start past the end gives empty text.
  void FieldCutsAtTheEnds_data() {
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("want");
    QTest::newRow("inside") << 3 << 2 << QByteArray("cd");
    QTest::newRow("runs past end") << 5 << 8 << QByteArray("ef");
    QTest::newRow("start beyond end") << 7 << 2 << QByteArray("");
    QTest::newRow("start below 1") << 0 << 2 << QByteArray("ab");
    QTest::newRow("zero width") << 1 << 0 << QByteArray("");
  }
  void FieldCutsAtTheEnds() {
    QFETCH(int, pos);
    QFETCH(int, width);
    QFETCH(QByteArray, want);
    QCOMPARE(QByteArray::fromStdString(Field("abcdef", pos, width)), want);
  }

  // A reply is a line feed, the body, two hex checksum characters and a carriage return. So a
  // 12-character body makes 1 + 12 + 2 + 1 = 16 bytes, and an empty body makes "\n0A\r".
  void ReplyFrameVerifies() {
    const std::string f = ReplyFrame("");
    QCOMPARE(QByteArray::fromStdString(f), QByteArray("\n0A\r"));
    const std::string g = ReplyFrame("01K0KT000001");
    QVERIFY(VerifyFrame(reinterpret_cast<const uint8_t*>(g.data()), int(g.size())));
    QCOMPARE(int(g.size()), 16);
  }

  // Two bytes are too few to hold even the two checksum characters, so the frame fails.
  void ShortFrameRejected() {
    const uint8_t f[] = {0x0A, 0x0D};
    QVERIFY(!VerifyFrame(f, 2));
  }

  // The stream holds two stray bytes, then one good frame, then a frame whose checksum "1F" does
  // not match. Both frames come back, the second one flagged, and only the two leading bytes count
  // as strays.
  void ScannerFindsFramesAndStrays() {
    CommandScanner s;
    const std::vector<uint8_t> frame = CommandFrame("A00V");
    std::string stream = "xy";
    stream.append(frame.begin(), frame.end());
    stream += "\tA00V1F\r";  // wrong checksum
    std::vector<CommandScanner::Command> got;
    for (char c : stream)
      if (auto cmd = s.feed(uint8_t(c))) got.push_back(*cmd);
    QCOMPARE(int(got.size()), 2);
    QCOMPARE(QByteArray::fromStdString(got[0].text), QByteArray("A00V"));
    QVERIFY(got[0].checksumOk);
    QVERIFY(!got[1].checksumOk);
    QCOMPARE(int(s.strayBytes()), 2);
  }
};

QTEST_GUILESS_MAIN(FrameTest)
#include "frame_test.moc"
