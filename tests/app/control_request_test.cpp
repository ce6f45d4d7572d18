// Requests read from their payloads: every way a request is refused, and the
// values of good ones.
#include <QJsonArray>
#include <QtTest>

#include "app/control_request.h"

using namespace kestrin;

namespace {

// JSON written with single quotes, which the tests' payloads hold none of.
QByteArray J(const char* text) { return QByteArray(text).replace('\'', '"'); }

// Fixed clock for the expiry rows: every expires value is compared against 12:00:00Z.
const QDateTime kNow = QDateTime::fromString("2025-03-01T12:00:00Z", Qt::ISODate);

// The position of a speed text in BaudSpecs, or its size when the text is absent.
int SpeedIndex(std::string_view text) {
  return int(std::find(BaudSpecs.begin(), BaudSpecs.end(), text) - BaudSpecs.begin());
}

}  // namespace

class ControlRequestTest : public QObject {
  Q_OBJECT
 private slots:
  // One row for each way a request is refused; `id` is the id the refusal
  // must carry (a response is due), or empty when none could be read.
  void BadRequestsAreRefusedWithTheirWord_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("id");
    // The id comes before 4096 bytes of padding, which push the payload past the size limit; it is
    // still recovered, so a refusal carrying "a" is due.
    const QByteArray big = J("{'id':'a','set':{'gain':3},'pad':'") + QByteArray(4096, 'x') + J("'}");
    QTest::newRow("over the size limit") << big << "too-large" << "a";
    // The id sits past the padding, so it cannot be read, and no response is due.
    const QByteArray idLate = J("{'set':{'gain':3},'pad':'") + QByteArray(4096, 'x') + J("','id':'a'}");
    QTest::newRow("over the size limit, id past it") << idLate << "too-large" << "";
    QTest::newRow("not JSON") << J("{'id':'a','set':") << "malformed" << "a";
    // The id is found even after the fault; numeric 7 is compared as the text "7" through
    // toVariant().
    QTest::newRow("not JSON, id after the fault") << J("{'set':,'id':7,'get':'info'}") << "malformed" << "7";
    // 1e400 overflows a double, so it counts as out of range rather than malformed.
    QTest::newRow("a number past a double") << J("{'id':'m6','set':{'gain':1e400}}") << "out-of-range" << "m6";
    // 1100 nested arrays go deeper than the parser allows, and the payload is refused as
    // malformed.
    const QByteArray deep = J("{'id':'d','set':{'gain':") + QByteArray(1100, '[') + QByteArray(1100, ']') + "}}";
    QTest::newRow("nested past the parser's limit") << deep << "malformed" << "d";
    QTest::newRow("a key twice at the top") << J("{'id':'m19','set':{'gain':3},'set':{'gain':4}}") << "malformed"
                                            << "m19";
    QTest::newRow("a key twice in set") << J("{'id':'a','set':{'gain':3,'gain':4}}") << "malformed" << "a";
    // The escaped spelling names the same key, so it counts as a duplicate.
    QTest::newRow("a key twice, once escaped") << J("{'id':'a','set':{'gain':3,'g\\u0061in':4}}") << "malformed"
                                               << "a";
    // Inside set, id is just a setting name that no command has.
    QTest::newRow("id in set is no second id") << J("{'id':'a','set':{'id':3}}") << "unknown-key" << "a";
    // A repeated id is malformed, yet the first id "a" is still carried.
    QTest::newRow("the id twice") << J("{'id':'a','id':'b','get':'info'}") << "malformed" << "a";
    QTest::newRow("an array") << J("[{'id':'a'}]") << "malformed" << "";
    QTest::newRow("no id") << J("{'set':{'gain':3}}") << "bad-id" << "";
    QTest::newRow("id an object") << J("{'id':{},'set':{'gain':3}}") << "bad-id" << "";
    QTest::newRow("id empty") << J("{'id':'','set':{'gain':3}}") << "bad-id" << "";
    QTest::newRow("id a fraction") << J("{'id':1.5,'set':{'gain':3}}") << "bad-id" << "";
    // An id of 129 characters is refused as bad-id, with no response.
    QTest::newRow("id too long") << J("{'id':'") + QByteArray(129, 'i') + J("','get':'info'}") << "bad-id" << "";
    QTest::newRow("unknown top key") << J("{'id':'a','sett':{'gain':3}}") << "unknown-key" << "a";
    QTest::newRow("neither set nor get") << J("{'id':'a'}") << "malformed" << "a";
    QTest::newRow("both set and get") << J("{'id':'a','set':{'gain':3},'get':'info'}") << "malformed"
                                      << "a";
    QTest::newRow("set not an object") << J("{'id':'a','set':'gain'}") << "malformed" << "a";
    QTest::newRow("set empty") << J("{'id':'a','set':{}}") << "malformed" << "a";
    QTest::newRow("two settings") << J("{'id':'a','set':{'gain':3,'channel':4}}") << "too-many-keys"
                                  << "a";
    QTest::newRow("unknown setting") << J("{'id':'a','set':{'power':3}}") << "unknown-key" << "a";
    QTest::newRow("info is not a setting") << J("{'id':'a','set':{'info':1}}") << "unknown-key" << "a";
    QTest::newRow("gain is not read") << J("{'id':'a','get':'gain'}") << "unknown-key" << "a";
    QTest::newRow("get not a text") << J("{'id':'a','get':['info']}") << "wrong-type" << "a";
    QTest::newRow("gain as text") << J("{'id':7,'set':{'gain':'3'}}") << "wrong-type" << "7";
    QTest::newRow("gain a fraction") << J("{'id':'a','set':{'gain':2.5}}") << "wrong-type" << "a";
    QTest::newRow("gain above") << J("{'id':'a','set':{'gain':8}}") << "out-of-range" << "a";
    // 7 passes in the good rows while 8 and 0 are refused, so gain is bounded on both sides.
    QTest::newRow("gain below") << J("{'id':'a','set':{'gain':0}}") << "out-of-range" << "a";
    QTest::newRow("reader_id 0") << J("{'id':'a','set':{'reader_id':0}}") << "out-of-range" << "a";
    QTest::newRow("address 256") << J("{'id':'a','set':{'address':256}}") << "out-of-range" << "a";
    QTest::newRow("rssi_level 251") << J("{'id':'a','set':{'rssi_level':251}}") << "out-of-range"
                                    << "a";
    // A single ID is a wrong type, while two IDs, [0,9999], pass below.
    QTest::newRow("one exciter ID") << J("{'id':'a','set':{'exciter_ids':[1]}}") << "wrong-type" << "a";
    QTest::newRow("exciter ID text") << J("{'id':'a','set':{'exciter_ids':[1,'2']}}") << "wrong-type"
                                     << "a";
    QTest::newRow("exciter ID 10000") << J("{'id':'a','set':{'exciter_ids':[1,10000]}}")
                                      << "out-of-range" << "a";
    // Only true is accepted: false is in range of neither verb, and 1 is not a boolean.
    QTest::newRow("reset false") << J("{'id':'a','set':{'reset':false}}") << "out-of-range" << "a";
    QTest::newRow("reset 1") << J("{'id':'a','set':{'reset':1}}") << "wrong-type" << "a";
    // The speed must be one of the table's texts; an unknown text is out of range, and a number is
    // a wrong type.
    QTest::newRow("speed unknown") << J("{'id':'a','set':{'speed':'14400,n,8,1'}}") << "out-of-range"
                                   << "a";
    QTest::newRow("speed as index") << J("{'id':'a','set':{'speed':3}}") << "wrong-type" << "a";
    // An expires time without an offset is malformed, and so is one that is not a time at all.
    QTest::newRow("expires local") << J("{'id':'a','get':'info','expires':'2025-03-01T13:00:00'}")
                                   << "malformed" << "a";
    QTest::newRow("expires garbage") << J("{'id':'a','get':'info','expires':'soon'}") << "malformed"
                                     << "a";
    QTest::newRow("expired") << J("{'id':'a','set':{'gain':3},'expires':'2025-03-01T11:59:59Z'}")
                             << "expired" << "a";
    // Expiring exactly at kNow is already expired; one second later passes in the good rows.
    QTest::newRow("expiring now") << J("{'id':'a','set':{'gain':3},'expires':'2025-03-01T12:00:00Z'}")
                                  << "expired" << "a";
    // 12:30+01:00 is 11:30Z, half an hour before kNow.
    QTest::newRow("expired by offset")
        << J("{'id':'a','set':{'gain':3},'expires':'2025-03-01T12:30:00+01:00'}") << "expired" << "a";
  }
  void BadRequestsAreRefusedWithTheirWord() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, status);
    QFETCH(QString, id);
    const app::ParsedRequest p = app::ParseControlRequest(payload, kNow);
    QVERIFY(!p.ok());
    QCOMPARE(QString::fromStdString(p.refusal().status), status);
    // A response is due exactly when the row names an id.
    QCOMPARE(p.refusal().responseDue(), !id.isEmpty());
    if (p.refusal().responseDue()) QCOMPARE(p.refusal().id->toVariant().toString(), id);
    // One sentence, for a person; no line breaks to break a log line.
    const std::string& m = p.refusal().message;
    // Each refusal's message must be non-empty and on one line.
    QVERIFY(!m.empty() && m.find('\n') == std::string::npos);
  }

  void GoodRequestsCarryTheirValues_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("gain at the top") << J("{'id':'a','set':{'gain':7}}") << "gain" << QList<int>{7};
    // A whole number written as 5.0 is taken as 5.
    QTest::newRow("reader_id as 5.0") << J("{'id':'a','set':{'reader_id':5.0}}") << "reader_id"
                                      << QList<int>{5};
    QTest::newRow("rssi_level set") << J("{'id':'a','set':{'rssi_level':250}}") << "rssi_level"
                                    << QList<int>{250};
    QTest::newRow("exciter_ids") << J("{'id':'a','set':{'exciter_ids':[0,9999]}}") << "exciter_ids"
                                 << QList<int>{0, 9999};
    // The speed text is matched regardless of case, and is then compared by its index in
    // BaudSpecs.
    QTest::newRow("speed, upper case") << J("{'id':'a','set':{'speed':'9600,N,8,1'}}") << "speed"
                                       << QList<int>{SpeedIndex("9600,n,8,1")};
    // reset and get carry no values.
    QTest::newRow("reset") << J("{'id':'a','set':{'reset':true}}") << "reset" << QList<int>{};
    QTest::newRow("get info, not yet expired")
        << J("{'id':'a','get':'info','expires':'2025-03-01T12:00:01Z'}") << "info" << QList<int>{};
  }
  void GoodRequestsCarryTheirValues() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, key);
    QFETCH(QList<int>, values);
    const app::ParsedRequest p = app::ParseControlRequest(payload, kNow);
    // On failure the refusal's message is printed.
    QVERIFY2(p.ok(), p.ok() ? "" : p.refusal().message.c_str());
    QCOMPARE(QString(p.request().key->key), key);
    QCOMPARE(QList<int>(p.request().values.begin(), p.request().values.end()), values);
  }

  // A response's value is checked against the same table as a request's:
  // a value the operation cannot give is wrong, whatever its type.
  void ResponseValueOutsideTheOperationIsWrong_data() {
    QTest::addColumn<bool>("get");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("wrong");
    QTest::newRow("rssi read") << true << "rssi_level" << QJsonValue(120) << false;
    // 99999999999 is past an int, so the value is wrong even for a read.
    QTest::newRow("rssi past an int") << true << "rssi_level" << QJsonValue(99999999999.0) << true;
    QTest::newRow("rssi below 0") << true << "rssi_level" << QJsonValue(-5) << true;
    QTest::newRow("rssi as text") << true << "rssi_level" << QJsonValue("12") << true;
    QTest::newRow("rssi missing") << true << "rssi_level" << QJsonValue(QJsonValue::Undefined) << true;
    // A read may return an ID in text form, as the reader sent it.
    QTest::newRow("exciter IDs, one as sent") << true << "exciter_ids" << QJsonValue(QJsonArray{12, "AB12"}) << false;
    QTest::newRow("exciter ID 10000") << true << "exciter_ids" << QJsonValue(QJsonArray{12, 10000}) << true;
    QTest::newRow("one exciter ID") << true << "exciter_ids" << QJsonValue(QJsonArray{12}) << true;
    QTest::newRow("info a text") << true << "info" << QJsonValue("x") << true;
    // 9 is outside the range a set of gain takes, so it is wrong; a set response with no value is
    // fine.
    QTest::newRow("gain set to 9") << false << "gain" << QJsonValue(9) << true;
    QTest::newRow("gain set, no value") << false << "gain" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("speed set") << false << "speed" << QJsonValue("9600,n,8,1") << false;
  }
  void ResponseValueOutsideTheOperationIsWrong() {
    QFETCH(bool, get);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, wrong);
    const app::Verb verb = get ? app::Verb::Get : app::Verb::Set;
    const app::ReaderCommand* k = app::FindRequestKey(verb, key.toStdString());
    QVERIFY(k);
    // FindRequestKey picks the command by verb and key; CheckResponseValue refuses any value the
    // command cannot give.
    QCOMPARE(!app::CheckResponseValue(*k, value).ok(), wrong);
  }

  // The same key reads or writes by its verb, and a whole-number id comes
  // back as a number.
  void VerbPicksTheOperation() {
    const app::ParsedRequest set = app::ParseControlRequest(J("{'id':12,'set':{'rssi_level':3}}"), kNow);
    const app::ParsedRequest get = app::ParseControlRequest(J("{'id':12,'get':'rssi_level'}"), kNow);
    QVERIFY(set.ok() && get.ok());
    // The same key, rssi_level, maps to a different command for each verb.
    QVERIFY(set.request().key == app::FindCommand("set rssi"));
    QVERIFY(get.request().key == app::FindCommand("get rssi"));
    // The whole-number id 12 comes back as a JSON number, not as text.
    QCOMPARE(get.request().id, QJsonValue(12));
  }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(ControlRequestTest)
#include "control_request_test.moc"
