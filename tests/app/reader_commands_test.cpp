// The table of reader commands: the compiler's check of a row, every request
// key at the ends of its range.
#include <QtTest>

#include "app/control_request.h"

using namespace kestrin;
using app::ReaderCommand;
using app::Reads;
using app::Takes;
using app::Verb;

namespace {

reader::Outcome Nop(reader::OpContext&, const app::CommandValues&) { return {}; }

// A made-up setting of one number, as a new row would be.
constexpr ReaderCommand kMadeUp{"set volume", "volume",   Verb::Set, Takes::Number, Reads::Nothing, {0, 9}, 1,
                                "volume",     nullptr,    nullptr,   nullptr,       Nop};
constexpr ReaderCommand With(ReaderCommand c, void (*change)(ReaderCommand&)) {
  change(c);
  return c;
}

static_assert(app::RowComplete(kMadeUp));
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.run = nullptr; })), "no operation");
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.width = 0; })), "no width");
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.range = {5, 1}; })), "no range");
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.label = nullptr; })), "no label");
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.verb = Verb::Get; })), "a get given a value");
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.takes = Takes::Speed; })),
              "a serial setting without its own words");
static_assert(!app::RowComplete(With(kMadeUp, [](ReaderCommand& c) { c.reads = Reads::Number; })),
              "a set that reads");

const QDateTime kNow = QDateTime::fromString("2025-03-01T12:00:00Z", Qt::ISODate);

QByteArray SetPayload(const char* key, int value) {
  return QStringLiteral("{\"id\":1,\"set\":{\"%1\":%2}}").arg(key).arg(value).toUtf8();
}

}  // namespace

class ReaderCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  // The made-up row's words are made from its label, as a real setting's are.
  void MadeUpSettingHasItsWords() {
    QCOMPARE(kMadeUp.taskText({7}), std::string("set the volume to 7"));
    QCOMPARE(kMadeUp.doneText({7}, {}), std::string("volume set to 7"));
    QCOMPARE(kMadeUp.helpText(), std::string("Volume, 0-9"));
  }

  // Every one-number setting a request names takes the ends of its range and
  // refuses one past them, with the row's range in the message.
  void EverySettingKeyTakesItsRange() {
    for (const ReaderCommand& c : app::kReaderCommands) {
      if (!c.key || c.takes != Takes::Number) continue;
      for (const int v : {c.range.min, c.range.max}) {
        const app::ParsedRequest p = app::ParseControlRequest(SetPayload(c.key, v), kNow);
        QVERIFY2(p.ok() && p.request().key == &c && p.request().values == app::CommandValues{v}, c.key);
      }
      for (const int v : {c.range.min - 1, c.range.max + 1}) {
        const app::ParsedRequest p = app::ParseControlRequest(SetPayload(c.key, v), kNow);
        QVERIFY2(!p.ok() && p.refusal().status == "out-of-range", c.key);
        const std::string range = std::to_string(c.range.min) + " to " + std::to_string(c.range.max);
        QVERIFY2(p.refusal().message.find(range) != std::string::npos, p.refusal().message.c_str());
      }
    }
  }
};

QTEST_GUILESS_MAIN(ReaderCommandsTest)
#include "reader_commands_test.moc"
