// Renders the main window and its three companions in each language to PNG
// files under the build tree (render/), so that anyone can look at them:
// scripts/render-window.sh.
#include <QAbstractButton>
#include <QDir>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "i18n/catalogue.h"
#include "link/frame.h"
#include "shell/companions.h"
#include "shell/frm_module.h"
#include "core/ini_settings_store.h"
#include "shell/tone.h"

using namespace kestrin;

namespace {
// Drops every tone, so rendering makes no sound.
class NoTones : public TonePlayer {
 public:
  void play(Tone) override {}
};

// Turns the frame link::CommandFrame builds for a command into a std::string, which is the form
// TrafficRecord::sent holds.
std::string Sent(const char* command) {
  const std::vector<uint8_t> f = link::CommandFrame(command);
  return std::string(f.begin(), f.end());
}

// A morning's worth of traffic: the scan, a failed opening, tag reading.
void FillTraffic(link::TrafficObserver& t, int64_t start) {
  // Builds one TrafficRecord stamped with the running clock start and hands it to the observer.
  // Port 1 gets one device path and every other port gets the other. A non-null spec replaces the
  // sent bytes, so opens carry their serial parameters instead of data.
  auto record = [&](link::TrafficRecord::Kind kind, int port, const char* spec, std::string sent,
                    std::string received, link::TrafficRecord::Ending ending, uint32_t ms,
                    const char* reason) {
    link::TrafficRecord r;
    r.kind = kind;
    r.wallMs = start;
    r.port = port;
    r.device = port == 1 ? "/dev/ttyUSB0" : "/dev/ttyS0";
    r.sent = spec ? std::string(spec) : std::move(sent);
    r.received = std::move(received);
    r.ending = ending;
    r.durationMs = ms;
    r.reason = reason;
    t.record(r);
    // Advances the clock after each record: an exchange adds its duration plus 100 ms and any
    // other kind adds 3 ms, so a 14 ms exchange at t puts the next record at t + 114.
    start += kind == link::TrafficRecord::Exchange ? ms + 100 : 3;
  };
  using R = link::TrafficRecord;
  // The failed open on port 2 comes first. After it, port 1 is opened, queried twice, closed and
  // opened again before the tag reads.
  record(R::OpenFailed, 2, "19200,e,8,1", {}, {}, R::Ok, 0, "Permission denied");
  record(R::Open, 1, "19200,e,8,1", {}, {}, R::Ok, 0, "");
  record(R::Exchange, 1, nullptr, Sent("A00B"), link::ReplyFrame("B01-KT000001"), R::Ok, 14, "");
  record(R::Exchange, 1, nullptr, Sent("A00V"), link::ReplyFrame("VER:01.85-01"), R::Ok, 13, "");
  record(R::Close, 1, nullptr, {}, {}, R::Ok, 0, "");
  record(R::Open, 1, "19200,e,8,1", {}, {}, R::Ok, 0, "");
  // Nine reads cycle through the three tag numbers (i % 3 gives 0, 1, 2, 0, …), so each number
  // appears three times.
  const char* tags[] = {"0012D687", "FFFFFFFF", "00000042"};
  for (int i = 0; i < 9; ++i)
    record(R::Exchange, 1, nullptr, Sent("A00F"), link::ReplyFrame(std::string("FTAG:") + tags[i % 3]), R::Ok,
           12, "");
  // The last three exchanges each end in a different failing Ending: a timeout with nothing
  // received, a checksum failure, and an incomplete reply.
  record(R::Exchange, 1, nullptr, Sent("A00F"), {}, R::Timeout, 121, "");
  // The explicit length of 6 keeps the embedded NUL and the bytes after it, which a plain C-string
  // constructor would cut off.
  record(R::Exchange, 1, nullptr, Sent("A00F"), std::string("\n01\x00\xff\r", 6), R::Checksum, 11, "");
  record(R::Exchange, 1, nullptr, Sent("A00F"), "\nFTAG:0012", R::Incomplete, 122, "");
}

// Gives four ports, one in each PortDetails state. The Missing and Denied entries have empty
// descriptive fields and only a reason text.
std::vector<link::PortDetails> SamplePorts() {
  using P = link::PortDetails;
  return {
      {1, "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "0403:6001", "A50285BI",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", P::Free, ""},
      {2, "/dev/ttyUSB1", "CP2102 USB to UART Bridge", "Silicon Labs", "10c4:ea60", "0001",
       "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0", P::Busy,
       "locked by process 4711 (minicom)"},
      {3, "/dev/ttyACM0", "", "", "", "", "", P::Missing, "No such file or directory"},
      {4, "/dev/ttyS0", "", "", "", "", "", P::Denied, "Permission denied"},
  };
}

}  // namespace

class RenderWindow : public QObject {
  Q_OBJECT
 private slots:
  // Each row's index picks the language button in render(). renderCompanions reuses the part of
  // the file name from '-' onwards as its suffix.
  void render_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("file");
    QTest::newRow("English") << 0 << "frmModule-en.png";
    QTest::newRow("Simplified") << 1 << "frmModule-gb.png";
    QTest::newRow("Traditional") << 2 << "frmModule-big5.png";
  }

  // Runs on a settings file in a temporary directory, so the real settings are neither read nor
  // written. It saves the window as first shown and again with long captions filled in.
  void render() {
    QFETCH(int, language);
    QFETCH(QString, file);
    QTemporaryDir dir;
    IniSettingsStore store(dir.filePath("settings.conf").toStdString());
    SharedState state;
    NoTones tones;
    TfrmModule w(state, store, tones);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The array order must match the language column: 0 English, 1 Simplified, 2 Traditional.
    QAbstractButton* buttons[] = {w.findChild<QAbstractButton*>("btnEng"), w.findChild<QAbstractButton*>("btnGB"),
                                  w.findChild<QAbstractButton*>("btnBIG5")};
    buttons[language]->click();
    w.setColor(Ctl::shCard, Color::Yellow);  // show both lamp colours
    // The output goes to render/ beside the build-time KESTRIN_BIN_DIR. mkpath(".") creates the
    // directory and also succeeds when it already exists.
    QDir out(QStringLiteral(KESTRIN_BIN_DIR "/../render"));
    QVERIFY(out.mkpath("."));
    QVERIFY(w.grab().save(out.filePath(file)));
    // GroupBox1 lies beyond the client area; render it on its own.
    if (language == 0) QVERIFY(w.widget(Ctl::GroupBox1)->grab().save(out.filePath("GroupBox1.png")));
    qInfo("%s", qPrintable(out.filePath(file)));

    // The longest texts the operations write, as they would stand after a
    // scan and a tag.
    w.setCaption(Ctl::pnMsg, Msg(23, language) + " : #16)");
    w.setCaption(Ctl::pnSerial, Msg(18, language) + " : 12345678");
    w.setCaption(Ctl::pnVersion, Msg(20, language) + " : 01.23-45");
    w.setCaption(Ctl::pnCardID, Msg(14, language) + " : 4294967295  ");
    w.setCaption(Ctl::btnReadCard, Msg(2, language));
    w.setCaption(Ctl::pnID, "99");
    w.setColor(Ctl::shComm, Color::Yellow);
    // Derives, for example, frmModule-en-values.png from frmModule-en.png, so the second grab
    // keeps its own file.
    const QString busy = QString(file).replace(QStringLiteral(".png"), QStringLiteral("-values.png"));
    QVERIFY(w.grab().save(out.filePath(busy)));
  }

  // Reuses the same three rows; only the language index and the file-name suffix are used.
  void renderCompanions_data() { render_data(); }
  void renderCompanions() {
    QFETCH(int, language);
    QFETCH(QString, file);
    // Gives "-en.png", "-gb.png" or "-big5.png", which is appended to each companion's base name
    // below.
    const QString suffix = file.mid(file.indexOf('-'));
    QTemporaryDir dir;
    IniSettingsStore store(dir.filePath("settings.conf").toStdString());
    SharedState state;
    NoTones tones;
    TfrmModule w(state, store, tones);
    int64_t now = 1772366400000;  // 2026-03-01 12:00 UTC
    // The clock lambda reads now by reference, so each change to now below sets the time stamped
    // on the next tag read and traffic record.
    Companions c(w, state, store, SamplePorts, [&now] { return now; });
    // Sets the scanned port to 1, the port used by the traffic records below.
    state.ScanCommNo = 1;
    // Six tags, one out of range for 12 s (greyed), read at different rates.
    const std::pair<const char*, int> tags[] = {{"0012D687", 40}, {"FFFFFFFF", 25}, {"00000042", 12},
                                                {"1A2B3C4D", 6},  {"00C0FFEE", 3},  {"7FFFFFFF", 1}};
    // Forty ticks of 250 ms span 10 s. A tag is read on every tick below its count, so its total
    // reads equal that count: 40 for the first, 3 for the fifth.
    for (int tick = 0; tick < 40; ++tick) {
      now += 250;
      for (const auto& [tag, reads] : tags)
        if (tick < reads && (std::string(tag) != "7FFFFFFF")) c.tags().tagRead(tag);
    }
    // Stepping the clock back 22 s for one read and forward again leaves 7FFFFFFF last seen 22 s
    // before the current time. Every other tag was last read within the final 10 s.
    now -= 22000;
    c.tags().tagRead("7FFFFFFF");
    now += 22000;
    // The traffic starts one minute before the clock's current value.
    FillTraffic(c.traffic(), now - 60000);
    QAbstractButton* buttons[] = {w.findChild<QAbstractButton*>("btnEng"), w.findChild<QAbstractButton*>("btnGB"),
                                  w.findChild<QAbstractButton*>("btnBIG5")};
    w.show();
    buttons[language]->click();
    QDir out(QStringLiteral(KESTRIN_BIN_DIR "/../render"));
    QVERIFY(out.mkpath("."));
    // Sorting by Reads in descending order puts the most-read tag on top before the windows are
    // grabbed.
    c.tagList().table()->sortByColumn(TagListModel::Reads, Qt::DescendingOrder);
    // Each companion is opened and waited on until exposed, so the grabs below capture painted
    // windows.
    for (auto which : {Companions::TagList, Companions::Traffic, Companions::Ports}) {
      c.open(which);
      QVERIFY(QTest::qWaitForWindowExposed(&c.window(which)));
    }
    c.tagModel().refresh();
    c.trafficModel().update();
    c.tagList().table()->selectRow(1);
    // names is indexed by the Companions enumerator, so TagList, Traffic and Ports must be 0, 1
    // and 2 in that order for the file names to match their windows.
    const QString names[] = {"tagList", "traffic", "portList"};
    for (auto which : {Companions::TagList, Companions::Traffic, Companions::Ports}) {
      QVERIFY(c.window(which).grab().save(out.filePath(names[which] + suffix)));
      qInfo("%s", qPrintable(out.filePath(names[which] + suffix)));
    }
  }
};

QTEST_MAIN(RenderWindow)
#include "render_window.moc"
