// The command line's grammar, fed from memory: arguments as the system hands
// them over, bytes and all.
#include <QtTest>

#include <string>
#include <vector>

#include "cli/request.h"

using kestrin::cli::ParseCommandLine;
using kestrin::cli::Request;

namespace {

// The exit code the parse ends with, or -1 when the request is to be run.
int Parse(std::vector<std::string> args, Request* request) {
  args.insert(args.begin(), "kestrin");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), request).value_or(-1);
}

}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT
 private slots:
  // What becomes a topic is UTF-8 as given, or refused (exit 2): a byte that
  // is not would be published as U+FFFD, to a topic nobody asked for.
  void TopicPrefixThatIsNoUtf8IsRefused_data() {
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QString>("published");  // empty: refused
    QTest::newRow("a stray byte") << QByteArray("r\xff" "b") << QString();
    QTest::newRow("a lone continuation byte") << QByteArray("r\x80" "b") << QString();
    QTest::newRow("overlong '/'") << QByteArray("r\xc0\xaf" "b") << QString();
    QTest::newRow("overlong, three bytes") << QByteArray("r\xe0\x80\xaf" "b") << QString();
    QTest::newRow("a surrogate") << QByteArray("r\xed\xa0\x80" "b") << QString();
    QTest::newRow("above U+10FFFF") << QByteArray("r\xf4\x90\x80\x80" "b") << QString();
    QTest::newRow("cut short") << QByteArray("rb\xe2\x82") << QString();
    QTest::newRow("two-byte letter") << QByteArray("r\xc3\xa9" "b") << QString::fromUtf8("r\xc3\xa9" "b");
    QTest::newRow("U+FFFD as written") << QByteArray("r\xef\xbf\xbd" "b") << QString::fromUtf8("r\xef\xbf\xbd" "b");
    QTest::newRow("four bytes") << QByteArray("r\xf0\x9f\x93\xa1" "b") << QString::fromUtf8("r\xf0\x9f\x93\xa1" "b");
  }
  void TopicPrefixThatIsNoUtf8IsRefused() {
    QFETCH(QByteArray, prefix);
    QFETCH(QString, published);
    const std::string url = "mqtt://broker/" + prefix.toStdString();
    const std::string asOption = "--mqtt-discovery=" + prefix.toStdString();
    const int expected = published.isEmpty() ? 2 : -1;
    Request read;
    QCOMPARE(Parse({"read", "--device", "/dev/ttyUSB0", "--mqtt", url}, &read), expected);
    if (!published.isEmpty()) QCOMPARE(read.broker->prefix, published);
    Request discovery;
    QCOMPARE(Parse({"read", "--device", "/dev/ttyUSB0", "--mqtt", "mqtt://broker/site", asOption}, &discovery),
             expected);
    if (!published.isEmpty()) QCOMPARE(discovery.mqtt.discoveryPrefix, published);
    Request conf;
    QCOMPARE(Parse({"scan", "--all", "--write-conf", "/tmp", "--mqtt", url}, &conf), expected);
  }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
