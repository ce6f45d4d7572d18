// The three companion windows: their models and actions in virtual time, the
// language switch, and how they open beside a main window left as it was.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "i18n/companion_texts.h"
#include "shell/companions.h"
#include "shell/frm_module.h"
#include "window_fixture.h"

using namespace kestrin;
using kestrin::testing::WindowFixture;
using link::TrafficRecord;

namespace {

// Virtual wall time: 2026-03-01 12:00:00 UTC, moved by hand.
struct VirtualWall {
  int64_t ms = 1772366400000;
  WallClock clock() {
    return [this] { return ms; };
  }
};

QStringList Column(const QAbstractItemModel& m, int column) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, column).data().toString();
  return out;
}

TrafficRecord Exchange(const std::string& command, const std::string& reply, TrafficRecord::Ending ending) {
  TrafficRecord r;
  r.wallMs = 1772366400123;
  r.port = 1;
  r.device = "/dev/ttyUSB0";
  r.sent = "\t" + command + "7E\r";
  r.received = reply;
  r.ending = ending;
  r.durationMs = 17;
  return r;
}

// The main window's own objects, without the companions' and the shortcuts.
QStringList MainWindowObjects(TfrmModule& main, Companions* c) {
  QStringList out;
  for (QObject* o : main.findChildren<QObject*>()) {
    bool theirs = qobject_cast<QShortcut*>(o) != nullptr;
    for (QObject* p = o; p && p != &main && !theirs; p = p->parent())
      theirs = qobject_cast<CompanionWindow*>(p) || p == c || (c && p == c->menu());
    if (!theirs) out << QString::fromLatin1(o->metaObject()->className()) + ':' + o->objectName();
  }
  out.sort();
  return out;
}

struct NullStore : SettingsStore {
  void LoadSettings(SharedState&) override {}
  bool SaveScanSettings(const SharedState&) override { return true; }
  void SaveLanguage(const SharedState&) override {}
};

}  // namespace

class CompanionsTest : public QObject {
  Q_OBJECT
 private slots:
  // Counts, rates and greying by virtual time, and the order of every column.
  void tagListCountsAndGreys() {
    VirtualWall wall;
    TagListModel m(wall.clock());
    m.tagRead("0012D687");
    wall.ms += 1000;
    m.tagRead("FFFFFFFF");
    m.tagRead("0012D687");
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(Column(m, TagListModel::Tag), (QStringList{"0012D687", "FFFFFFFF"}));
    QCOMPARE(Column(m, TagListModel::Decimal), (QStringList{"0001234567", "-000000001"}));
    QCOMPARE(Column(m, TagListModel::Reads), (QStringList{"2", "1"}));
    QCOMPARE(m.index(0, TagListModel::FirstSeen).data().toString(),
             QDateTime::fromMSecsSinceEpoch(wall.ms - 1000).toString("HH:mm:ss.zzz"));
    QCOMPARE(m.index(0, TagListModel::LastSeen).data().toString(),
             QDateTime::fromMSecsSinceEpoch(wall.ms).toString("HH:mm:ss.zzz"));
    QCOMPARE(Column(m, TagListModel::Rate), (QStringList{"0.2", "0.1"}));

    // 9.999 s after its last read a tag is still black; at 10 s it greys.
    // The rate forgets reads older than 10 s.
    wall.ms += 9999;
    QVERIFY(!m.index(1, 0).data(Qt::ForegroundRole).isValid());
    wall.ms += 1;
    QCOMPARE(m.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    m.tagRead("FFFFFFFF");
    QVERIFY(!m.index(1, 0).data(Qt::ForegroundRole).isValid());
    QCOMPARE(m.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    QCOMPARE(Column(m, TagListModel::Rate), (QStringList{"0.0", "0.1"}));
  }

  void tagListSortsByEveryColumn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::newRow("tag") << int(TagListModel::Tag) << QStringList{"0000000A", "0000000B", "FFFFFFFC"};
    QTest::newRow("decimal (signed)")
        << int(TagListModel::Decimal) << QStringList{"FFFFFFFC", "0000000A", "0000000B"};
    QTest::newRow("reads") << int(TagListModel::Reads) << QStringList{"0000000A", "FFFFFFFC", "0000000B"};
    QTest::newRow("first seen") << int(TagListModel::FirstSeen)
                                << QStringList{"0000000B", "FFFFFFFC", "0000000A"};
    QTest::newRow("last seen") << int(TagListModel::LastSeen)
                               << QStringList{"0000000B", "FFFFFFFC", "0000000A"};
    QTest::newRow("rate") << int(TagListModel::Rate) << QStringList{"0000000A", "FFFFFFFC", "0000000B"};
    QTest::newRow("dwell") << int(TagListModel::Dwell) << QStringList{"0000000A", "FFFFFFFC", "0000000B"};
  }
  void tagListSortsByEveryColumn() {
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    VirtualWall wall;
    TagListModel m(wall.clock());
    // First reads B, C, A; counts A 1, C 2, B 3; last reads B, C, A; dwells
    // (to the millisecond) A 0, C 200, B 300.
    for (const char* t : {"0000000B", "0000000B", "FFFFFFFC", "0000000B", "FFFFFFFC", "0000000A"}) {
      wall.ms += 100;
      m.tagRead(t);
    }
    m.sort(column, Qt::AscendingOrder);
    QCOMPARE(Column(m, TagListModel::Tag), ascending);
    m.sort(column, Qt::DescendingOrder);
    QStringList descending(ascending.rbegin(), ascending.rend());
    QCOMPARE(Column(m, TagListModel::Tag), descending);
    // Reads after the sort are put in place at the next refresh.
    m.sort(TagListModel::Reads, Qt::DescendingOrder);
    for (int i = 0; i < 5; ++i) m.tagRead("0000000A");
    m.tagRead("00000001");  // a new tag stands at the end until then
    QCOMPARE(Column(m, TagListModel::Tag).last(), QStringLiteral("00000001"));
    QCOMPARE(Column(m, TagListModel::Tag).first(), QStringLiteral("0000000B"));
    m.refresh();
    QCOMPARE(Column(m, TagListModel::Tag).first(), QStringLiteral("0000000A"));
  }

  // A tag silent for its absence time is gone (greyed, with the dwell of its
  // visit) at the next refresh, not a millisecond before; read again it is
  // present with a new dwell, and the other keeps its row as it was.
  void tagListShowsVisitsPresentAndGone() {
    VirtualWall wall;
    const int64_t start = wall.ms;
    TagListModel m(wall.clock());
    auto at = [&](int64_t ms) {
      wall.ms = start + ms;
      m.refresh();
    };
    m.tagRead("0000000B");
    at(9999);
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"present"}));
    at(10000);
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"gone"}));
    for (int s = 20; s <= 85; ++s) {  // A every second for 65 s
      wall.ms = start + s * 1000;
      m.tagRead("0000000A");
    }
    at(94999);
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"gone", "present"}));
    QCOMPARE(Column(m, TagListModel::Dwell), (QStringList{"0:00:00", "0:01:05"}));
    at(95000);
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"gone", "gone"}));
    QCOMPARE(Column(m, TagListModel::Dwell), (QStringList{"0:00:00", "0:01:05"}));

    // Back: a new visit; the old one's dwell is not carried on.
    for (int64_t ms : {130000, 131000, 132000, 133900}) {
      wall.ms = start + ms;
      m.tagRead("0000000A");
    }
    m.sort(TagListModel::State, Qt::AscendingOrder);
    QCOMPARE(Column(m, TagListModel::Tag), (QStringList{"0000000A", "0000000B"}));
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"present", "gone"}));
    QCOMPARE(Column(m, TagListModel::Dwell), (QStringList{"0:00:03", "0:00:00"}));
    QCOMPARE(Column(m, TagListModel::Reads), (QStringList{"70", "1"}));
    QVERIFY(!m.index(0, 0).data(Qt::ForegroundRole).isValid());
    QCOMPARE(m.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    m.sort(TagListModel::State, Qt::DescendingOrder);
    QCOMPARE(Column(m, TagListModel::Tag), (QStringList{"0000000B", "0000000A"}));
  }

  // While the stream cannot be seen (the port lost, or no reading running)
  // no tag leaves, however long it lasts; afterwards a tag not read leaves
  // when its absence time has run out counted without the outage.
  void tagListOutageIsNoAbsence_data() {
    QTest::addColumn<bool>("byReading");  // else by the port
    QTest::newRow("port lost for a minute") << false;
    QTest::newRow("reading stopped for a minute, then started again") << true;
  }
  void tagListOutageIsNoAbsence() {
    QFETCH(bool, byReading);
    VirtualWall wall;
    const int64_t start = wall.ms;
    TagListModel m(wall.clock());
    bool reading = true;
    m.watchReading([&reading] { return reading; });
    auto at = [&](int64_t ms) {
      wall.ms = start + ms;
      m.refresh();
    };
    for (int64_t ms = 0; ms <= 2000; ms += 500) {
      wall.ms = start + ms;
      m.tagRead("0000000A");
    }
    wall.ms = start + 3000;
    if (byReading) {
      m.readingEnded(false);
      reading = false;
    } else {
      m.portLost(1, "gone");
    }
    at(63000);
    QCOMPARE(m.index(0, TagListModel::State).data().toString(), QStringLiteral("present"));
    if (byReading)
      reading = true;
    else
      m.portBack(1);
    at(63000);
    at(71999);  // 2000 + 10000 + the minute lost
    QCOMPARE(m.index(0, TagListModel::State).data().toString(), QStringLiteral("present"));
    at(72000);
    QCOMPARE(m.index(0, TagListModel::State).data().toString(), QStringLiteral("gone"));
    QCOMPARE(m.index(0, TagListModel::Dwell).data().toString(), QStringLiteral("0:00:02"));
  }

  // At its bound the list drops the tag read longest ago (not the one first
  // read), keeps the counts of the others and says how many it dropped.
  void tagListDropsTheLongestUnseenAtItsBound() {
    VirtualWall wall;
    TagListModel m(wall.clock(), 3);
    NullStore store;
    TagListWindow w(m, store);
    for (const char* t : {"0000000A", "0000000B", "0000000C", "0000000A", "0000000D"}) {
      wall.ms += 100;
      m.tagRead(t);
    }
    QCOMPARE(Column(m, TagListModel::Tag), (QStringList{"0000000A", "0000000C", "0000000D"}));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tag list (3 tags, 1 dropped)"));
    m.tagRead("0000000C");
    m.tagRead("0000000E");  // now A is the one read longest ago
    m.tagRead("0000000F");  // then D
    QCOMPARE(Column(m, TagListModel::Tag), (QStringList{"0000000C", "0000000E", "0000000F"}));
    QCOMPARE(Column(m, TagListModel::Reads), (QStringList{"2", "1", "1"}));
    m.tagRead("0000000E");
    m.tagRead("0000000A");  // back, as a new tag: C goes
    QCOMPARE(Column(m, TagListModel::Tag), (QStringList{"0000000E", "0000000F", "0000000A"}));
    QCOMPARE(Column(m, TagListModel::Reads), (QStringList{"2", "1", "1"}));
    QCOMPARE(m.dropped(), uint64_t(4));
    // Every row kept is watched: each leaves in its time, none stays present.
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"present", "present", "present"}));
    wall.ms += 60000;
    m.refresh();
    QCOMPARE(Column(m, TagListModel::State), (QStringList{"gone", "gone", "gone"}));
    w.setLanguage(2);
    QCOMPARE(w.windowTitle(), QStringLiteral("標籤列表 (3 個標籤, 已捨棄 4 個)"));
    m.clear();
    QCOMPARE(m.dropped(), uint64_t(0));
    QCOMPARE(w.windowTitle(), QStringLiteral("標籤列表 (0 個標籤)"));
  }

  // Export CSV read back line by line, Copy as tab-separated rows, Clear.
  void tagListExportCopyClear() {
    VirtualWall wall;
    TagListModel m(wall.clock());
    NullStore store;
    TagListWindow w(m, store);
    m.tagRead("0012D687");
    wall.ms += 1000;
    m.tagRead("0012D687");
    wall.ms += 9000;
    m.tagRead("00,\"X\"1");  // a tag whose characters need quoting
    wall.ms += 1000;        // the first one unread for 10 s: gone
    m.refresh();
    QCOMPARE(w.windowTitle(), QStringLiteral("Tag list (2 tags)"));

    QTemporaryDir dir;
    const QString path = dir.filePath("tags.csv");
    QVERIFY(w.exportCsv(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("tag,decimal,reads,first_seen,last_seen,reads_per_second,state,dwell"));
    const QStringList first = lines[1].split(',');
    QCOMPARE(first.size(), 8);
    QCOMPARE(first[0], QStringLiteral("0012D687"));
    QCOMPARE(first[1], QStringLiteral("0001234567"));
    QCOMPARE(first[2], QStringLiteral("2"));
    QCOMPARE(QDateTime::fromString(first[3], Qt::ISODateWithMs).toMSecsSinceEpoch(), wall.ms - 11000);
    QCOMPARE(QDateTime::fromString(first[4], Qt::ISODateWithMs).toMSecsSinceEpoch(), wall.ms - 10000);
    QVERIFY(first[3].endsWith('Z'));
    QCOMPARE(first.mid(6), (QStringList{"gone", "0:00:01"}));
    QVERIFY(lines[2].startsWith(QStringLiteral("\"00,\"\"X\"\"1\",")));
    QVERIFY(lines[2].endsWith(QStringLiteral(",present,0:00:00")));

    // Copied rows are as shown, in the window's language.
    w.setLanguage(1);
    w.table()->selectRow(1);
    w.copySelection();
    const QStringList copied = QApplication::clipboard()->text().split('\t');
    QCOMPARE(copied.size(), 8);
    QCOMPARE(copied[0], QStringLiteral("00,\"X\"1"));
    QCOMPARE(copied[2], QStringLiteral("1"));
    QCOMPARE(copied[6], QStringLiteral("在场"));
    QCOMPARE(copied[7], QStringLiteral("0:00:00\n"));
    w.setLanguage(0);

    w.findChild<QPushButton*>("btnClear")->click();
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tag list (0 tags)"));
  }

  // The ring keeps the last 10,000; the model lets go of what it overwrote.
  void trafficKeepsTheLastTenThousand() {
    link::TrafficRecorder recorder;
    TrafficModel m(recorder);
    for (int i = 0; i < 10005; ++i) {
      TrafficRecord r = Exchange("A00B", "", TrafficRecord::Timeout);
      r.durationMs = static_cast<uint32_t>(i);
      recorder.record(r);
    }
    m.update();
    QCOMPARE(m.rowCount(), 10000);
    QCOMPARE(m.cellText(0, TrafficModel::Duration), QStringLiteral("5"));
    for (int i = 0; i < 3; ++i) recorder.record(Exchange("A00V", "", TrafficRecord::Timeout));
    m.update();
    QCOMPARE(m.rowCount(), 10000);
    QCOMPARE(m.cellText(0, TrafficModel::Duration), QStringLiteral("8"));
    QCOMPARE(m.cellText(9999, TrafficModel::SentText), QStringLiteral("\\tA00V7E\\r"));
  }

  // Paused, the view keeps exactly the rows it showed at Pause while the ring
  // wraps under it, and Save as... writes those; Resume shows the ring again.
  void pausedTrafficKeepsItsRowsWhileTheRingWraps() {
    link::TrafficRecorder recorder(4);
    TrafficModel m(recorder);
    NullStore store;
    TrafficWindow w(m, store);
    auto record = [&recorder](int n) {
      TrafficRecord r = Exchange(n % 2 ? "A00F" : "A00B", "", TrafficRecord::Timeout);
      r.durationMs = static_cast<uint32_t>(n);
      recorder.record(r);
    };
    for (int n = 0; n < 3; ++n) record(n);
    m.update();
    w.findChild<QPushButton*>("btnPause")->click();
    const QByteArray atPause = m.text();
    for (int n = 3; n < 10; ++n) record(n);  // the ring of 4 goes round almost twice
    m.update();
    QCOMPARE(Column(m, TrafficModel::Duration), (QStringList{"0", "1", "2"}));
    QCOMPARE(m.text(), atPause);
    QTemporaryDir dir;
    QVERIFY(w.saveText(dir.filePath("traffic.txt")));
    QFile f(dir.filePath("traffic.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), atPause);
    // The poll filter works on the frozen rows too.
    w.findChild<QCheckBox*>("chkHidePolls")->setChecked(true);
    QCOMPARE(Column(m, TrafficModel::Duration), (QStringList{"0", "2"}));
    w.findChild<QCheckBox*>("chkHidePolls")->setChecked(false);

    w.findChild<QPushButton*>("btnPause")->click();
    QCOMPARE(Column(m, TrafficModel::Duration), (QStringList{"6", "7", "8", "9"}));
  }

  // Export CSV... asks where, and before replacing a file whether to, with
  // dialogs that are not modal: the click returns at once (a reading in its
  // handler goes on) and nothing is written before the answer.
  void exportAsksWithoutAModalLoop() {
    VirtualWall wall;
    TagListModel m(wall.clock());
    m.tagRead("0012D687");
    NullStore store;
    TagListWindow w(m, store);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTemporaryDir dir;
    const QString path = dir.filePath("tags.csv");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    old.close();

    w.findChild<QPushButton*>("btnExportCsv")->click();
    auto* dialog = w.findChild<QFileDialog*>("saveDialog");
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(!dialog->isModal() && QApplication::activeModalWidget() == nullptr);
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();  // as its Save button does
    auto* replace = w.findChild<QMessageBox*>("confirmReplace");
    QVERIFY(replace && replace->isVisible() && !replace->isModal());
    QCOMPARE(replace->text(), QDir::toNativeSeparators(path) + " already exists. Replace it?");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old\n"));
    f.close();
    replace->button(QMessageBox::Yes)->click();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("tag,decimal,"));
  }

  // A write that fails says so with the system's reason, in the window's
  // language, and a good file already there stays as it was.
  void failedWritesSaySoAndKeepTheOldFile_data() {
    QTest::addColumn<QString>("target");  // in the test's folder unless absolute
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << QString("folder") << QString();
    QTest::newRow("no space") << QString("/dev/full") << QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("too large for the process") << QString("good.csv")
                                               << QString::fromLocal8Bit(std::strerror(EFBIG));
    QTest::newRow("no permission") << QString("locked/tags.csv") << QString::fromLocal8Bit(std::strerror(EACCES));
  }
  void failedWritesSaySoAndKeepTheOldFile() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    if (target.startsWith("/dev/") && !QFileInfo::exists(target)) QSKIP("no such device here");
    if (target.startsWith("locked/") && ::geteuid() == 0) QSKIP("root writes anywhere");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder") && QDir(dir.path()).mkdir("locked"));
    QFile good(dir.filePath("good.csv"));
    QVERIFY(good.open(QIODevice::WriteOnly) && good.write("the good file\n") > 0);
    good.close();
    QVERIFY(QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString path = target.startsWith('/') ? target : dir.filePath(target);

    VirtualWall wall;
    TagListModel m(wall.clock());
    for (int i = 0; i < 2000; ++i) m.tagRead(QByteArray::number(0x10000000 + i, 16).toUpper().toStdString());
    NullStore store;
    TagListWindow w(m, store);
    w.setLanguage(2);
    bool written;
    {
      // The file may grow to 1 KB only: the export is larger.
      struct Limit {
        rlimit before{};
        void (*handler)(int) = nullptr;
        explicit Limit(bool on) {
          ::getrlimit(RLIMIT_FSIZE, &before);
          if (!on) return;
          handler = std::signal(SIGXFSZ, SIG_IGN);
          rlimit small = before;
          small.rlim_cur = 1024;
          ::setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit() {
          ::setrlimit(RLIMIT_FSIZE, &before);
          if (handler) std::signal(SIGXFSZ, handler);
        }
      } limit(target == "good.csv");
      written = w.exportCsv(path);
    }
    QVERIFY(!written);
    auto* box = w.findChild<QMessageBox*>("writeFailed");
    QVERIFY(box && box->isVisible());
    QVERIFY(box->windowModality() == Qt::NonModal);
    QVERIFY2(box->text().startsWith(QStringLiteral("無法寫入 ") + QDir::toNativeSeparators(path) + ": "),
             qPrintable(box->text()));
    if (!reason.isEmpty()) QVERIFY2(box->text().endsWith(reason), qPrintable(box->text()));
    QVERIFY(box->text().size() > QString(QStringLiteral("無法寫入 ") + path + ": ").size());
    delete box;

    // Nothing but what was there before: no copy left behind, the good file whole.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"good.csv"});
    QVERIFY(good.open(QIODevice::ReadOnly));
    QCOMPARE(good.readAll(), QByteArray("the good file\n"));
    QVERIFY(QDir(dir.filePath("folder")).isEmpty());
  }

  // Whatever a reader sends stays inside its own cells, as escaped ASCII.
  void trafficShowsBytesEscaped() {
    link::TrafficRecorder recorder;
    TrafficModel m(recorder);
    const std::string hostile("\n12\r\nrow\ttwo\x1b[2J\xe2\x80\xae\\\x00\xff\r", 23);
    recorder.record(Exchange("A00B", hostile, TrafficRecord::Checksum));
    m.update();
    const QString text = m.cellText(0, TrafficModel::ReplyText);
    QCOMPARE(text, QStringLiteral("\\n12\\r\\nrow\\ttwo\\x1b[2J\\xe2\\x80\\xae\\\\\\x00\\xff\\r"));
    for (int c = 0; c < TrafficModel::ColumnCount; ++c)
      for (QChar ch : m.cellText(0, c))
        QVERIFY2(ch.unicode() >= 0x20 && ch.unicode() < 0x7f, qPrintable(m.cellText(0, c)));
    QCOMPARE(m.cellText(0, TrafficModel::ReplyHex).left(11), QStringLiteral("0A 31 32 0D"));
    QCOMPARE(m.cellText(0, TrafficModel::SentHex), QStringLiteral("09 41 30 30 42 37 45 0D"));
    QCOMPARE(m.cellText(0, TrafficModel::Outcome), QStringLiteral("checksum wrong"));
    QCOMPARE(m.cellText(0, TrafficModel::Port), QStringLiteral("COM1"));
  }

  // Opens, failed opens and closes; the poll filter; Pause; Save as, read back.
  void trafficWindowActions() {
    link::TrafficRecorder recorder;
    TrafficModel m(recorder);
    NullStore store;
    TrafficWindow w(m, store);
    TrafficRecord open;
    open.kind = TrafficRecord::OpenFailed;
    open.port = 2;
    open.device = "/dev/ttyUSB1";
    open.sent = "19200,e,8,1";
    open.reason = "Permission denied";
    open.wallMs = 1772366400000;
    recorder.record(open);
    TrafficRecord unmapped;
    unmapped.kind = TrafficRecord::OpenFailed;
    unmapped.port = 9;
    recorder.record(unmapped);
    recorder.record(Exchange("A00F", "\n0100000012D6871C\r", TrafficRecord::Ok));
    recorder.record(Exchange("A00B", "", TrafficRecord::Timeout));
    recorder.record(Exchange("A00F", "", TrafficRecord::Incomplete));
    m.update();
    QCOMPARE(w.windowTitle(), QStringLiteral("Traffic monitor (5 rows)"));
    QCOMPARE(m.cellText(0, TrafficModel::Outcome), QStringLiteral("did not open: Permission denied"));
    QCOMPARE(m.cellText(0, TrafficModel::SentText), QStringLiteral("19200,e,8,1"));
    QCOMPARE(m.cellText(1, TrafficModel::Outcome),
             QStringLiteral("did not open: no device for this port number"));
    QCOMPARE(m.cellText(1, TrafficModel::Port), QStringLiteral("COM9"));

    w.findChild<QCheckBox*>("chkHidePolls")->setChecked(true);
    QCOMPARE(m.rowCount(), 3);
    QCOMPARE(m.cellText(2, TrafficModel::Outcome), QStringLiteral("time-out"));

    auto* pause = w.findChild<QPushButton*>("btnPause");
    pause->click();
    QVERIFY(w.windowTitle().endsWith(QStringLiteral(" - paused")));
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    recorder.record(Exchange("A00V", "", TrafficRecord::Timeout));
    m.update();
    QCOMPARE(m.rowCount(), 3);
    pause->click();
    QCOMPARE(m.rowCount(), 4);

    QTemporaryDir dir;
    QVERIFY(w.saveText(dir.filePath("traffic.txt")));
    QFile f(dir.filePath("traffic.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    const QStringList last = lines[3].split('\t');
    QCOMPARE(last.size(), int(TrafficModel::ColumnCount));
    QCOMPARE(QDateTime::fromString(last[0], Qt::ISODateWithMs).toMSecsSinceEpoch(), 1772366400123);
    QCOMPARE(last[TrafficModel::SentText], QStringLiteral("\\tA00V7E\\r"));
    QCOMPARE(last[TrafficModel::Duration], QStringLiteral("17"));

    w.findChild<QPushButton*>("btnClear")->click();
    QCOMPARE(m.rowCount(), 0);
    recorder.record(Exchange("A00B", "", TrafficRecord::Timeout));
    m.update();
    QCOMPARE(m.rowCount(), 1);
  }

  void portListStatesAndReader() {
    std::vector<link::PortDetails> ports(3);
    ports[0] = {1,
                "/dev/ttyUSB0",
                "FT232R USB UART",
                "FTDI",
                "0403:6001",
                "A12345",
                "/dev/serial/by-id/usb-FTDI-if00",
                link::PortDetails::Free,
                ""};
    ports[1] = {2, "/dev/ttyS0", "", "", "", "", "", link::PortDetails::Denied, "Permission denied"};
    ports[2] = {
        3, "/dev/ttyUSB7", "", "", "", "", "", link::PortDetails::Missing, "No such file or directory"};
    ports.push_back({4, "/dev/null", "", "", "", "", "", link::PortDetails::NotSerial, "Inappropriate ioctl for device"});
    int readerPort = 1;
    NullStore store;
    PortListWindow w([&] { return ports; }, [&] { return readerPort; }, store);
    w.refresh();
    const PortListModel& m = w.model();
    QCOMPARE(w.windowTitle(), QStringLiteral("Port list (4 ports)"));
    QCOMPARE(Column(m, PortListModel::Port), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
    QCOMPARE(Column(m, PortListModel::ById), (QStringList{"usb-FTDI-if00", "", "", ""}));
    QCOMPARE(Column(m, PortListModel::UsbId).first(), QStringLiteral("0403:6001"));
    QCOMPARE(Column(m, PortListModel::State), (QStringList{"free", "permission denied: add your user to the dialout group",
                                                           "missing", "not a serial port"}));
    QCOMPARE(m.index(1, PortListModel::State).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Permission denied"));
    QCOMPARE(Column(m, PortListModel::Reader), (QStringList{"last scan found the reader here", "", "", ""}));
    QVERIFY(m.index(0, 0).data(Qt::FontRole).value<QFont>().bold());

    // Refresh asks the system again.
    ports.resize(2);
    readerPort = 2;
    w.findChild<QPushButton*>("btnRefresh")->click();
    QCOMPARE(w.windowTitle(), QStringLiteral("Port list (2 ports)"));
    QCOMPARE(Column(m, PortListModel::Reader), (QStringList{"", "last scan found the reader here"}));
  }

  // F2, F3, F4 and the context menu open the windows; the language buttons
  // reach them at once; the main window keeps every control as it was.
  void openFromTheMainWindowAndFollowTheLanguage() {
    WindowFixture f;
    TfrmModule& main = *f.window;
    const QStringList before = MainWindowObjects(main, nullptr);
    VirtualWall wall;
    Companions c(
        main, f.state, *f.store,
        [] {
          link::PortDetails ttyS0;
          ttyS0.number = 1;
          ttyS0.device = "/dev/ttyS0";
          return std::vector<link::PortDetails>{ttyS0};
        },
        wall.clock());
    main.show();
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QCOMPARE(main.widget(Ctl::pnCardID)->toolTip(),
             QStringLiteral("F2 or a right-click on the window opens the tag list"));

    QTest::keyClick(main.widget(Ctl::btnScan), Qt::Key_F2);
    QVERIFY(c.tagList().isVisible());
    QVERIFY(f.controller.clicks.empty());
    // From the tag list, F3 still reaches the traffic monitor.
    QVERIFY(QTest::qWaitForWindowActive(&c.tagList()));
    QTest::keyClick(c.tagList().table(), Qt::Key_F3);
    QVERIFY(c.trafficMonitor().isVisible());

    // A right-click on a scroll bar brings the window's menu, not the bar's.
    QWidget* bar = main.widget(Ctl::sbRSSI);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(bar, &menuEvent);
    QVERIFY(c.menu() && c.menu()->isVisible());
    QCOMPARE(c.menu()->actions().size(), 3);
    QCOMPARE(c.menu()->actions()[2]->text(), QStringLiteral("Port list\tF4"));
    c.menu()->actions()[2]->trigger();
    c.menu()->hide();
    QVERIFY(c.portList().isVisible());
    QCOMPARE(c.portList().model().rowCount(), 1);

    qobject_cast<QAbstractButton*>(main.widget(Ctl::btnGB))->click();
    QCOMPARE(c.tagList().windowTitle(), QStringLiteral("标签列表 (0 个标签)"));
    QCOMPARE(c.trafficMonitor().windowTitle(), QStringLiteral("通讯监视 (0 行)"));
    QCOMPARE(c.portList().windowTitle(), QStringLiteral("串口列表 (1 个串口)"));
    QCOMPARE(c.tagModel().headerData(TagListModel::Reads, Qt::Horizontal).toString(),
             QStringLiteral("读取次数"));
    QCOMPARE(c.tagModel().headerData(TagListModel::State, Qt::Horizontal).toString(), QStringLiteral("状态"));
    QCOMPARE(c.tagModel().headerData(TagListModel::Dwell, Qt::Horizontal).toString(), QStringLiteral("停留时间"));
    QCOMPARE(c.tagList().findChild<QPushButton*>("btnClear")->text(), QStringLiteral("清除"));
    QCOMPARE(c.menu()->actions()[0]->text(), QStringLiteral("标签列表\tF2"));
    QVERIFY(c.tagList().font().families().contains(QStringLiteral("Noto Sans CJK SC")));
    qobject_cast<QAbstractButton*>(main.widget(Ctl::btnBIG5))->click();
    QCOMPARE(c.portList().model().index(0, PortListModel::State).data().toString(), QStringLiteral("未知"));
    QCOMPARE(c.tagModel().headerData(TagListModel::Dwell, Qt::Horizontal).toString(), QStringLiteral("停留時間"));
    c.tags().tagRead("00000042");
    QCOMPARE(c.tagModel().index(0, TagListModel::State).data().toString(), QStringLiteral("在場"));
    QCOMPARE(main.widget(Ctl::pnCardID)->toolTip(), QStringLiteral("按 F2 或在視窗上按右鍵開啟標籤列表"));
    QVERIFY(c.tagList().font().families().contains(QStringLiteral("Noto Sans CJK TC")));
    QVERIFY(!c.tagList().font().families().contains(QStringLiteral("Noto Sans CJK SC")));

    // Nothing was added to the main window but the three shortcuts.
    QCOMPARE(MainWindowObjects(main, &c), before);
    QCOMPARE(main.findChildren<QShortcut*>().size(), 3);
  }

  // While an operation has the main window disabled, the companions open,
  // take clicks and paint.
  void companionsWorkWhileTheMainWindowIsDisabled() {
    WindowFixture f;
    TfrmModule& main = *f.window;
    VirtualWall wall;
    Companions c(
        main, f.state, *f.store, [] { return std::vector<link::PortDetails>{}; }, wall.clock());
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    c.open(Companions::TagList);
    c.tags().tagRead("00000042");
    main.setBusy(true);
    QApplication::setActiveWindow(&main);
    QVERIFY(QTest::qWaitForWindowActive(&main));
    QTest::keyClick(main.widget(Ctl::btnScan), Qt::Key_F3);
    // The shortcuts are not the main window's input: they still open a companion.
    QVERIFY(c.window(Companions::Traffic).isVisible());
    QTest::mouseClick(c.tagList().findChild<QPushButton*>("btnClear"), Qt::LeftButton);
    QCOMPARE(c.tagModel().rowCount(), 0);
    c.tags().tagRead("00000043");
    int painted = 0;
    struct PaintCounter : QObject {
      int& n;
      explicit PaintCounter(int& n) : n(n) {}
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++n;
        return false;
      }
    } counter(painted);
    c.tagList().table()->viewport()->installEventFilter(&counter);
    c.tagList().table()->viewport()->update();
    QTRY_VERIFY(painted > 0);
    main.setBusy(false);
  }

  // Each window keeps its place in a group of its own; the main window's
  // settings stay as they were.
  void placesAreKeptInGroupsOfTheirOwn() {
    const QByteArray settings =
        "[General]\nScanCommNo=3\nScanBaudRate=\"9600,n,8,1\"\nScanBaudRateNo=2\n"
        "LanguageFlag=English\n";
    WindowFixture f(settings);
    {
      Companions c(*f.window, f.state, *f.store, [] { return std::vector<link::PortDetails>{}; });
      c.open(Companions::Traffic);
      QVERIFY(QTest::qWaitForWindowExposed(&c.trafficMonitor()));
      c.trafficMonitor().setGeometry(40, 50, 700, 300);
      c.trafficMonitor().close();
    }
    QSettings s(QString::fromStdString(f.store->path()), QSettings::IniFormat);
    QCOMPARE(s.value("TrafficWindow/Width").toInt(), 700);
    QCOMPARE(s.value("TrafficWindow/Height").toInt(), 300);
    QVERIFY(!s.childGroups().contains("TagListWindow"));
    for (const char* key : {"ScanCommNo", "ScanBaudRate", "ScanBaudRateNo", "LanguageFlag"})
      QVERIFY(s.contains(key));
    QCOMPARE(s.value("ScanCommNo").toInt(), 3);
    QCOMPARE(s.value("ScanBaudRate").toString(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(s.allKeys().size(), 8);

    Companions again(*f.window, f.state, *f.store, [] { return std::vector<link::PortDetails>{}; });
    again.open(Companions::Traffic);
    QCOMPARE(again.trafficMonitor().size(), QSize(700, 300));
  }

  // Whatever the settings file says of a window's place, it opens on the
  // screen and no larger than it; a place that fits is kept as it is.
  void placesFromTheFileStayOnTheScreen_data() {
    QTest::addColumn<QByteArray>("place");
    QTest::addColumn<QSize>("size");  // expected; empty: the screen's available size
    QTest::newRow("fits") << QByteArray("X=20\nY=30\nWidth=300\nHeight=200") << QSize(300, 200);
    QTest::newRow("far too large") << QByteArray("X=0\nY=0\nWidth=50000\nHeight=50000") << QSize();
    QTest::newRow("far off") << QByteArray("X=100000\nY=-100000\nWidth=300\nHeight=200") << QSize(300, 200);
    QTest::newRow("the limits of int")
        << QByteArray("X=2147483647\nY=-2147483648\nWidth=2147483647\nHeight=2147483647") << QSize();
  }
  void placesFromTheFileStayOnTheScreen() {
    QFETCH(QByteArray, place);
    QFETCH(QSize, size);
    WindowFixture f("[TagListWindow]\n" + place + "\n");
    Companions c(*f.window, f.state, *f.store, [] { return std::vector<link::PortDetails>{}; });
    c.open(Companions::TagList);
    QVERIFY(QTest::qWaitForWindowExposed(&c.tagList()));
    const QRect avail = c.tagList().screen()->availableGeometry();
    const QRect g = c.tagList().frameGeometry();
    QVERIFY2(avail.contains(g), qPrintable(QString("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));
    if (size.isEmpty())
      QCOMPARE(g.size(), avail.size());
    else
      QCOMPARE(c.tagList().size(), size);
  }
};

QTEST_MAIN(CompanionsTest)
#include "companions_test.moc"
