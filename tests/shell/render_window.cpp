// Renders the main window in each language to PNG files under the build tree
// (render/), so that anyone can look at it: scripts/render-window.sh.
#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "i18n/catalogue.h"
#include "shell/frm_module.h"
#include "core/ini_settings_store.h"
#include "shell/tone.h"

using namespace kestrin;

namespace {
class NoTones : public TonePlayer {
 public:
  void play(Tone) override {}
};
}  // namespace

class RenderWindow : public QObject {
  Q_OBJECT
 private slots:
  void render_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("file");
    QTest::newRow("English") << 0 << "frmModule-en.png";
    QTest::newRow("Simplified") << 1 << "frmModule-gb.png";
    QTest::newRow("Traditional") << 2 << "frmModule-big5.png";
  }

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
    QAbstractButton* buttons[] = {w.findChild<QAbstractButton*>("btnEng"), w.findChild<QAbstractButton*>("btnGB"),
                                  w.findChild<QAbstractButton*>("btnBIG5")};
    buttons[language]->click();
    w.setColor(Ctl::shCard, Color::Yellow);  // show both lamp colours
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
    const QString busy = QString(file).replace(QStringLiteral(".png"), QStringLiteral("-values.png"));
    QVERIFY(w.grab().save(out.filePath(busy)));
  }
};

QTEST_MAIN(RenderWindow)
#include "render_window.moc"
