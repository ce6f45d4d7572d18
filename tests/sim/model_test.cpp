// The simulated reader's answers: lengths, fields at their positions, the
// checksum, and the state that the set commands change.
#include <QtTest>

#include "link/frame.h"
#include "core/state.h"
#include "sim/reader_model.h"

using kestrin::link::Field;
using kestrin::link::ReplyFrame;
using kestrin::link::VerifyFrame;
using kestrin::sim::ReaderConfig;
using kestrin::sim::ReaderModel;

namespace {

// Sets every field away from its default, so replies show that they come from the config.
ReaderConfig Custom() {
  ReaderConfig c;
  c.serial = "SN123456";
  c.id = "42";
  c.version = "02.00-07";
  c.speed = 7;
  c.tags = {"0012D687", "FFFFFFFF"};
  return c;
}

bool Verifies(const std::string& frame) {
  return VerifyFrame(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<int>(frame.size()));
}

// Field (p, w) of a reply, as the tool reads it.
QString At(const std::string& reply, int p, int w) { return QString::fromStdString(Field(reply, p, w)); }

using Fields = QList<QPair<QPair<int, int>, QString>>;

}  // namespace

Q_DECLARE_METATYPE(Fields)

class ModelTest : public QObject {
  Q_OBJECT
 private slots:
  // Every reply: a verified frame from LF to CR, of its length, with its fixed
  // texts and its fields.
  void Replies_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("length");
    QTest::addColumn<Fields>("fields");
    auto f = [](int p, int w, const char* text) { return qMakePair(qMakePair(p, w), QString(text)); };
    // In the reader info reply, field 3 holds the id, field 5 a "-", and the eight characters from
    // 6 the serial.
    QTest::newRow("reader info") << "A00B" << 16 << Fields{f(2, 1, "B"), f(3, 2, "42"), f(5, 1, "-"), f(6, 8, "SN123456")};
    QTest::newRow("version") << "A00V" << 16 << Fields{f(2, 4, "VER:"), f(6, 8, "02.00-07")};
    QTest::newRow("tag") << "A00F" << 17 << Fields{f(2, 5, "FTAG:"), f(7, 8, "0012D687")};
    QTest::newRow("rssi read") << "A00O" << 10 << Fields{f(2, 4, "RSSI"), f(6, 2, "00")};
    QTest::newRow("exciter read") << "A00P" << 16 << Fields{f(2, 4, "EXID"), f(6, 4, "0000"), f(10, 4, "0000")};
    const Fields ack{f(2, 3, "A00")};
    // Set id carries the reader's own serial and then the new two-digit id.
    QTest::newRow("set id") << "A00CSN12345607" << 8 << ack;
    QTest::newRow("set speed") << "A00EB" << 8 << ack;
    QTest::newRow("reset") << "A00HR" << 8 << ack;
    QTest::newRow("factory") << "A00X5A" << 8 << ack;
    QTest::newRow("register") << "A00W0601FF" << 8 << ack;
    QTest::newRow("rssi write") << "A00OFA" << 8 << ack;
    QTest::newRow("exciter write") << "A00P00491234" << 8 << ack;
  }
  void Replies() {
    QFETCH(QString, command);
    QFETCH(int, length);
    QFETCH(Fields, fields);
    ReaderModel model(Custom());
    const auto reply = model.handle(command.toStdString());
    // handle returns an empty optional for a command the reader does not answer.
    QVERIFY(reply);
    QCOMPARE(int(reply->size()), length);
    // A reply starts with LF, ends with CR and passes VerifyFrame; each field is then compared at
    // its position and width.
    QCOMPARE(reply->front(), '\n');
    QCOMPARE(reply->back(), '\r');
    QVERIFY(Verifies(*reply));
    for (const auto& [pos, text] : fields) QCOMPARE(At(*reply, pos.first, pos.second), text);
  }

  void AckIsLetterEcho() {
    // LF "A00" letter, checksum, CR: the register-write ack on the wire.
    QCOMPARE(kestrin::link::AckReply('W'), std::string("\nA00W1C\r"));
    ReaderModel model;
    QCOMPARE(*model.handle("A00HR"), kestrin::link::AckReply('H'));
  }

  // Commands the reader does not take get no answer and change nothing.
  void Silent_data() {
    QTest::addColumn<QString>("command");
    // These are malformed or unknown commands: wrong lengths, lowercase hex, a register or count
    // byte that is not accepted, a factory code other than 5A, and another reader's serial.
    for (const char* c : {"", "A00", "A00Z", "B00B", "A00BX", "A00VV", "A00F1", "A00HX", "A00X5B", "A00X5",
                          "A00CSN65432107",  // another reader's serial
                          "A00CSN1234560", "A00CSN123456AB", "A00E", "A00EC", "A00Ea", "A00E10",
                          "A00W990101",  // no such register
                          "A00W06020A", "A00W0601fa", "A00W0601F", "A00O1", "A00Ofa", "A00O1E0",
                          "A00P1234", "A00P123456789", "A00P1234 678"})
      QTest::newRow(*c ? c : "empty") << QString(c);
  }
  void Silent() {
    QFETCH(QString, command);
    // Beyond giving no reply, each silent command must leave id, speed, address register, rssi and
    // exciter as Custom and the defaults set them.
    ReaderModel model(Custom());
    QVERIFY(!model.handle(command.toStdString()));
    QCOMPARE(model.id(), std::string("42"));
    QCOMPARE(model.speed(), 7);
    QCOMPARE(model.reg(kestrin::link::kRegAddress), 49);
    QCOMPARE(model.rssi(), 0);
    QCOMPARE(model.exciter1(), std::string("0000"));
  }

  void BadChecksumGetsNoAnswer() {
    ReaderModel model;
    kestrin::link::CommandScanner scanner;
    std::optional<kestrin::link::CommandScanner::Command> frame;
    // Feeds the frame one byte at a time; the scanner yields a command only once the CR arrives.
    for (char c : std::string("\tA00B0B\r")) frame = scanner.feed(static_cast<uint8_t>(c));  // right: 0A
    QVERIFY(frame && !frame->checksumOk);
    QVERIFY(!model.respond(*frame));
    // With only the checksum flag changed, the same frame gets a reply, so respond depends on
    // checksumOk alone.
    frame->checksumOk = true;
    QVERIFY(model.respond(*frame));
  }

  void SetIdOnlyWithOwnSerial() {
    ReaderModel model(Custom());
    // KT000001 is the default serial, not this reader's SN123456, so the id stays 42.
    QVERIFY(!model.handle("A00CKT00000107"));
    QCOMPARE(model.id(), std::string("42"));
    QVERIFY(model.handle("A00CSN12345607"));
    QCOMPARE(model.id(), std::string("07"));
    QCOMPARE(At(*model.handle("A00B"), 3, 2), QString("07"));
  }

  void SetSpeed_data() {
    QTest::addColumn<QString>("digit");
    QTest::addColumn<int>("index");
    // Twelve rows: the hex digits 0 to B select indices 0 to 11, each row named after its
    // BaudSpecs entry.
    for (int i = 0; i < 12; ++i) QTest::newRow(kestrin::BaudSpecs[i]) << QString("0123456789AB"[i]) << i;
  }
  void SetSpeed() {
    QFETCH(QString, digit);
    QFETCH(int, index);
    ReaderConfig c;
    // Start from a speed other than the target, so the change is visible: 5, or 0 when the target
    // is 5.
    c.speed = index == 5 ? 0 : 5;
    ReaderModel model(c);
    QCOMPARE(*model.handle(("A00E" + digit).toStdString()), kestrin::link::AckReply('E'));
    QCOMPARE(model.speed(), index);
    // The reader's speeds stand in the order of the tool's list.
    const QStringList spec = QString(kestrin::BaudSpecs[index]).split(',');
    // Each BaudSpecs entry reads baud, parity, ..., and the model's baud and parity must match its
    // first two fields.
    QCOMPARE(model.baud(), spec[0].toInt());
    QCOMPARE(QString(QChar(model.parity())), spec[1]);
  }

  void WritesAreReadBack() {
    ReaderModel model;
    // A00O with two hex digits sets the rssi value, and a bare A00O reads it back.
    QVERIFY(model.handle("A00O1E"));
    QCOMPARE(At(*model.handle("A00O"), 6, 2), QString("1E"));
    QVERIFY(model.handle("A00OFF"));
    QCOMPARE(At(*model.handle("A00O"), 6, 2), QString("FF"));
    QVERIFY(model.handle("A00P0123ABCD"));
    const std::string ids = *model.handle("A00P");
    QCOMPARE(At(ids, 6, 4), QString("0123"));
    QCOMPARE(At(ids, 10, 4), QString("ABCD"));
    // A register write is the register, 01 and the value; a 02 in the middle is refused in Silent.
    QVERIFY(model.handle("A00W060131"));
    QVERIFY(model.handle("A00W0F01FF"));
    QVERIFY(model.handle("A00W0B0107"));
    QVERIFY(model.handle("A00W1C0138"));
    QCOMPARE(model.reg(0x06), 0x31);
    QCOMPARE(model.reg(0x0F), 0xFF);
    QCOMPARE(model.reg(0x0B), 0x07);
    QCOMPARE(model.reg(0x1C), 0x38);
  }

  void FactoryDefaultRestoresDefaults() {
    ReaderModel model(Custom());
    // Changes registers, rssi and exciter ids, so the factory reset has something to restore.
    for (const char* c : {"A00W0601FF", "A00W0F0100", "A00W0B0109", "A00W1C0138", "A00O7F", "A00P12345678"})
      QVERIFY(model.handle(c));
    // Factory reset puts back id 01, speed 5, registers 06, 0F, 0B and 1C at 49, 59, 0 and 0xC7,
    // and zeroed rssi and exciter ids.
    QCOMPARE(*model.handle("A00X5A"), kestrin::link::AckReply('X'));
    QCOMPARE(model.id(), std::string("01"));
    QCOMPARE(model.speed(), 5);
    QCOMPARE(model.reg(0x06), 49);
    QCOMPARE(model.reg(0x0F), 59);
    QCOMPARE(model.reg(0x0B), 0);
    QCOMPARE(model.reg(0x1C), 0xC7);
    QCOMPARE(model.rssi(), 0);
    QCOMPARE(model.exciter1(), std::string("0000"));
    QCOMPARE(model.exciter2(), std::string("0000"));
    // What the reader is, it stays.
    QCOMPARE(model.serial(), std::string("SN123456"));
    QCOMPARE(model.version(), std::string("02.00-07"));
  }

  void TagsComeInTurn() {
    ReaderModel model(Custom());
    QStringList seen;
    // Tags come round in the order they were configured, wrapping back to the first after the
    // last.
    for (int i = 0; i < 3; ++i) seen << At(*model.handle("A00F"), 7, 8);
    QCOMPARE(seen, QStringList({"0012D687", "FFFFFFFF", "0012D687"}));
    QVERIFY(model.handle("A00HR"));  // a restart starts the list again
    QCOMPARE(At(*model.handle("A00F"), 7, 8), QString("0012D687"));

    ReaderConfig none;
    none.tags.clear();
    // With no tags configured, A00F gets no answer.
    QVERIFY(!ReaderModel(none).handle("A00F"));
  }

  void ConfigIsChecked_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    // A serial must be 8 characters with no space, an id exactly two decimal digits, a tag 8 hex
    // digits in either case, and a speed at most 11.
    QTest::newRow("serial 8") << "serial" << "AB-12345" << true;
    QTest::newRow("serial 7") << "serial" << "AB12345" << false;
    QTest::newRow("serial space") << "serial" << "AB 12345" << false;
    QTest::newRow("id 99") << "id" << "99" << true;
    QTest::newRow("id letter") << "id" << "1A" << false;
    QTest::newRow("id 3") << "id" << "100" << false;
    QTest::newRow("version CR") << "version" << "01.85-0\r" << false;
    QTest::newRow("tag lower") << "tag" << "0012d687" << true;
    QTest::newRow("tag 9") << "tag" << "0012D6870" << false;
    QTest::newRow("tag G") << "tag" << "0012D68G" << false;
    QTest::newRow("speed 11") << "speed" << "11" << true;
    QTest::newRow("speed 12") << "speed" << "12" << false;
  }
  void ConfigIsChecked() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, ok);
    ReaderConfig c;
    const std::string v = value.toStdString();
    if (field == "serial") c.serial = v;
    if (field == "id") c.id = v;
    if (field == "version") c.version = v;
    // The tag under test goes second, behind a valid one, so its check is made on a list entry
    // that is not the first.
    if (field == "tag") c.tags = {"0012D687", v};
    if (field == "speed") c.speed = value.toInt();
    // Each row changes one field of a default ReaderConfig, so the defaults themselves must pass
    // ValidateConfig.
    QCOMPARE(kestrin::sim::ValidateConfig(c).ok(), ok);
  }
};

QTEST_GUILESS_MAIN(ModelTest)
#include "model_test.moc"
