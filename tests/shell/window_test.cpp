// The main window: its controls against the design table, the tab order,
// closing, the View operations, the status display and the language buttons.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <stdexcept>

#include "core/scroll_bars.h"
#include "i18n/catalogue.h"
#include "shell/application.h"
#include "shell/widgets.h"
#include "window_fixture.h"

using namespace kestrin;
using kestrin::testing::WindowFixture;

namespace {

// The control kinds the design table distinguishes; IsKind maps each one to a widget-class check.
enum Kind { kLabel, kShape, kButton, kValuePanel, kMessagePanel, kScrollBar, kList, kGroupBox, kCheckBox };

// One row of the design table. bounds are relative to the named parent. Row i of kDesign
// corresponds to Ctl value i + 1, which the tests rely on when they cast indexes to Ctl.
struct Design {
  const char* name;
  Kind kind;
  const char* parent;
  QRect bounds;
  const char* text;  // nullptr: none
  int min, max, pos;  // scroll bars
};

// The controls in design order.
const Design kDesign[] = {
    {"lblID", kLabel, "frmModule", {8, 133, 49, 22}, "ID :", 0, 0, 0},
    {"lblBaudRate", kLabel, "frmModule", {8, 213, 153, 22}, "Baud Rate :", 0, 0, 0},
    {"shCard", kShape, "frmModule", {10, 307, 29, 46}, nullptr, 0, 0, 0},
    {"btnScan", kButton, "frmModule", {8, 78, 345, 43}, "&Scan Reader", 0, 0, 0},
    {"pnSerial", kValuePanel, "frmModule", {8, 48, 169, 28}, "S/N : ________", 0, 0, 0},
    {"sbID", kScrollBar, "frmModule", {104, 131, 249, 23}, nullptr, 1, 99, 1},
    {"btnID", kButton, "frmModule", {8, 158, 345, 43}, "Set Reader &ID", 0, 0, 0},
    {"cmbBaudRate", kList, "frmModule", {168, 208, 161, 28}, nullptr, 0, 0, 0},
    {"btnBaudRate", kButton, "frmModule", {8, 246, 345, 43}, "Set Reader &Baud Rate (Reset)", 0, 0, 0},
    {"pnVersion", kValuePanel, "frmModule", {184, 48, 169, 28}, "VER : __.__-__", 0, 0, 0},
    {"btnReadCard", kButton, "frmModule", {8, 360, 345, 65}, "Read &Tag", 0, 0, 0},
    {"pnCardID", kValuePanel, "frmModule", {44, 304, 311, 49}, "Tag ID", 0, 0, 0},
    {"pnID", kValuePanel, "frmModule", {64, 130, 33, 25}, "__", 0, 0, 0},
    {"pnMsg", kMessagePanel, "frmModule", {8, 4, 345, 40}, "Start Scan Reader", 0, 0, 0},
    {"shComm", kShape, "pnMsg", {310, 8, 23, 20}, nullptr, 0, 0, 0},
    {"gbDefault", kGroupBox, "frmModule", {360, 4, 289, 421}, "Parameter Setting", 0, 0, 0},
    {"btnReset", kButton, "gbDefault", {8, 360, 273, 49}, "Reader Reset", 0, 0, 0},
    {"pnRSSI", kValuePanel, "gbDefault", {8, 26, 41, 25}, "0", 0, 0, 0},
    {"sbRSSI", kScrollBar, "gbDefault", {48, 27, 233, 23}, nullptr, 0, 250, 0},
    {"pnExciterID1", kValuePanel, "gbDefault", {8, 232, 57, 25}, "0000", 0, 0, 0},
    {"pnExciterID2", kValuePanel, "gbDefault", {8, 258, 57, 25}, "0000", 0, 0, 0},
    {"btnSetExciterID", kButton, "gbDefault", {8, 286, 137, 43}, "Set Exciter ID", 0, 0, 0},
    {"btnGetExciterID", kButton, "gbDefault", {152, 286, 129, 43}, "Get Exciter ID", 0, 0, 0},
    {"sbExciterID2", kScrollBar, "gbDefault", {64, 259, 217, 23}, nullptr, 0, 9999, 10},
    {"sbExciterID1", kScrollBar, "gbDefault", {64, 233, 217, 23}, nullptr, 0, 9999, 10},
    {"btnGain", kButton, "gbDefault", {8, 150, 273, 43}, "Set Gain Level", 0, 0, 0},
    {"sbGainLevel", kScrollBar, "gbDefault", {48, 123, 233, 23}, nullptr, 1, 7, 7},
    {"pnGain", kValuePanel, "gbDefault", {8, 122, 41, 25}, "7", 0, 0, 0},
    {"btnSetRSSI", kButton, "gbDefault", {8, 54, 137, 43}, "Set RSSI", 0, 0, 0},
    {"btnGetRSSI", kButton, "gbDefault", {152, 54, 129, 43}, "Get RSSI", 0, 0, 0},
    {"btnExit", kButton, "frmModule", {360, 464, 289, 33}, "&Exit", 0, 0, 0},
    {"btnEng", kButton, "frmModule", {359, 432, 98, 24}, "English", 0, 0, 0},
    {"btnGB", kButton, "frmModule", {464, 432, 89, 24}, "", 0, 0, 0},
    {"btnBIG5", kButton, "frmModule", {560, 432, 89, 24}, "", 0, 0, 0},
    {"chkLock", kCheckBox, "frmModule", {336, 212, 17, 17}, "chkLock", 0, 0, 0},
    {"btnFactory", kButton, "frmModule", {8, 440, 345, 57}, "Factory Default", 0, 0, 0},
    {"GroupBox1", kGroupBox, "frmModule", {680, 16, 321, 417}, "GroupBox1", 0, 0, 0},
    {"pnAddr", kValuePanel, "GroupBox1", {8, 26, 41, 25}, "049", 0, 0, 0},
    {"sbAddr", kScrollBar, "GroupBox1", {48, 27, 233, 23}, nullptr, 0, 255, 49},
    {"btnAddr", kButton, "GroupBox1", {8, 54, 273, 43}, "Set Address", 0, 0, 0},
    {"pnFreq", kValuePanel, "GroupBox1", {8, 106, 41, 25}, "059", 0, 0, 0},
    {"sbFreq", kScrollBar, "GroupBox1", {48, 107, 233, 23}, nullptr, 0, 255, 59},
    {"btnFreq", kButton, "GroupBox1", {8, 134, 273, 43}, "Set Freq", 0, 0, 0},
    {"pnChannel", kValuePanel, "GroupBox1", {8, 186, 41, 25}, "000", 0, 0, 0},
    {"sbChannel", kScrollBar, "GroupBox1", {48, 187, 233, 23}, nullptr, 0, 255, 0},
    {"btnChannel", kButton, "GroupBox1", {8, 214, 273, 43}, "Set Channel", 0, 0, 0},
};

// The Tab order, starting at btnScan. Panels, labels, shapes and group boxes are left out because
// they take no focus. One Tab past btnChannel wraps back to btnScan.
const char* const kTabOrder[] = {
    "btnScan", "sbID", "btnID", "cmbBaudRate", "btnBaudRate", "btnReadCard", "btnExit",
    "btnReset", "sbRSSI", "btnSetExciterID", "btnGetExciterID", "sbExciterID2", "sbExciterID1", "btnGain",
    "sbGainLevel", "btnSetRSSI", "btnGetRSSI", "btnEng", "btnGB", "btnBIG5", "chkLock", "btnFactory",
    "sbAddr", "btnAddr", "sbFreq", "btnFreq", "sbChannel", "btnChannel",
};

// Matches by class name through inherits(), so subclasses also pass. Scroll bars must also be
// horizontal. The trailing return covers a value outside the enum.
bool IsKind(const QObject* o, Kind kind) {
  switch (kind) {
    case kLabel: return o->inherits("QLabel");
    case kShape: return o->inherits("kestrin::Shape");
    case kButton: return o->inherits("QPushButton");
    case kValuePanel: return o->inherits("kestrin::ValuePanel");
    case kMessagePanel: return o->inherits("kestrin::MessagePanel");
    case kScrollBar: return qobject_cast<const QScrollBar*>(o) && static_cast<const QScrollBar*>(o)->orientation() == Qt::Horizontal;
    case kList: return o->inherits("QComboBox");
    case kGroupBox: return o->inherits("QGroupBox");
    case kCheckBox: return o->inherits("QCheckBox");
  }
  return false;
}

// Tries the four widget families in turn and reads the text each one displays. Any other object
// yields an empty string.
QString TextOf(const QObject* o) {
  if (auto* b = qobject_cast<const QAbstractButton*>(o)) return b->text();
  if (auto* l = qobject_cast<const QLabel*>(o)) return l->text();
  if (auto* g = qobject_cast<const QGroupBox*>(o)) return g->title();
  if (auto* p = qobject_cast<const kestrin::Panel*>(o)) return p->text();
  return {};
}

// The lamp colours as exact RGB values, compared with shapeColor().
const QColor kRed(255, 0, 0), kYellow(255, 255, 0), kWhite(255, 255, 255);

// A controller whose every click throws. It is used to check that the window reports exceptions
// from handlers and goes on.
struct ThrowingController : Controller {
  void click(Ctl) override { throw std::runtime_error("port exploded"); }
  void changed(Ctl) override {}
};

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // One row per design entry, named after the control, so a failure names the control.
  void controlsMatchTheDesign_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < std::size(kDesign); ++i) QTest::newRow(kDesign[i].name) << static_cast<int>(i);
  }
  // Checks one control: it must exist under its name, be of its kind, sit in the named parent at
  // the design geometry, be visible to the window and enabled, and carry an accessible name.
  void controlsMatchTheDesign() {
    QFETCH(int, index);
    const Design& d = kDesign[index];
    WindowFixture f;
    QWidget* w = f.find(d.name);
    QVERIFY(w);
    QVERIFY2(IsKind(w, d.kind), w->metaObject()->className());
    QCOMPARE(w->parentWidget()->objectName(), QString::fromLatin1(d.parent));
    QCOMPARE(w->geometry(), d.bounds);
    QVERIFY(w->isVisibleTo(f.window.get()));
    QVERIFY(w->isEnabled());
    QVERIFY2(!w->accessibleName().isEmpty(), d.name);
    if (d.text) {
      QCOMPARE(TextOf(w), QString::fromLatin1(d.text));
      // Because Ctl values start at 1 in design order, index + 1 is this row's control. caption()
      // must return the same text as a std::string.
      QCOMPARE(f.window->caption(static_cast<Ctl>(index + 1)), std::string(d.text));
    }
    if (d.kind == kScrollBar) {
      auto* bar = static_cast<QScrollBar*>(w);
      QCOMPARE(bar->minimum(), d.min);
      QCOMPARE(bar->maximum(), d.max);
      QCOMPARE(bar->value(), d.pos);
      QCOMPARE(bar->singleStep(), 1);
      QCOMPARE(bar->pageStep(), 10);
      // The range every other front end takes is the design's.
      const ScrollBarRange* shared = FindScrollBar(static_cast<Ctl>(index + 1));
      QVERIFY2(shared, d.name);
      QCOMPARE(shared->min, bar->minimum());
      QCOMPARE(shared->max, bar->maximum());
      QCOMPARE(shared->initial, bar->value());
    }
    // Panels, labels and shapes take no focus; the rest does by Tab.
    const bool focusable = d.kind == kButton || d.kind == kScrollBar || d.kind == kList || d.kind == kCheckBox;
    // Only the TabFocus bit is tested, so StrongFocus counts as focusable too.
    QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), focusable);
  }

  // The enumeration and the design agree: every control by its name, in the
  // same order, plus the two timers.
  void everyControlIsThere() {
    WindowFixture f;
    for (size_t i = 0; i < std::size(kDesign); ++i) {
      // The same index-to-Ctl mapping as in controlsMatchTheDesign: CtlName and the widget's
      // object name must both equal the design name.
      const Ctl c = static_cast<Ctl>(i + 1);
      QCOMPARE(CtlName(c), kDesign[i].name);
      QCOMPARE(f.window->object(c)->objectName(), QString::fromLatin1(kDesign[i].name));
    }
    QCOMPARE(f.window->objectName(), QStringLiteral("frmModule"));
    // The two timers are reached by Ctl but are not in kDesign. The intervals are in milliseconds.
    // tmrBusy's "tag" property holds the blink phase and starts at 0, and neither timer runs
    // before it is asked to.
    QTimer* busy = f.window->timer(Ctl::tmrBusy);
    QTimer* card = f.window->timer(Ctl::tmrCard);
    QVERIFY(busy && card);
    QCOMPARE(busy->objectName(), QStringLiteral("tmrBusy"));
    QCOMPARE(busy->interval(), 200);
    QCOMPARE(card->interval(), 1000);
    QCOMPARE(busy->property("tag").toInt(), 0);
    QVERIFY(!busy->isActive() && !card->isActive());
  }

  void designDetails() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    QCOMPARE(w.size(), QSize(659, 505));
    // Equal minimum and maximum sizes fix the window at 659 × 505. The title bar may offer
    // minimize, but not maximize or close.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrin Tools"));

    // The form font is 16 px bold. The two labels and the English button override it with 13 px
    // regular.
    QCOMPARE(w.font().pixelSize(), 16);
    QVERIFY(w.font().bold());
    for (const char* name : {"lblID", "lblBaudRate", "btnEng"}) {
      QCOMPARE(f.find(name)->font().pixelSize(), 13);
      QVERIFY(!f.find(name)->font().bold());
    }
    QCOMPARE(f.find("btnEng")->palette().color(QPalette::ButtonText), kRed);
    QVERIFY(f.find<QLabel>("lblID")->alignment() & Qt::AlignRight);

    auto* list = f.find<QComboBox>("cmbBaudRate");
    // The list must hold exactly the 12 entries of BaudSpecs, in order, and must not accept typed
    // text.
    QCOMPARE(list->count(), 12);
    for (int i = 0; i < 12; ++i) QCOMPARE(list->itemText(i), QString::fromLatin1(BaudSpecs[static_cast<size_t>(i)]));
    QVERIFY(!list->isEditable());
    QVERIFY(f.find<QCheckBox>("chkLock")->isChecked());
    QVERIFY(f.find<QPushButton>("btnScan")->isDefault());
    QVERIFY(!f.find<QPushButton>("btnExit")->icon().isNull());
    // The two Chinese language buttons show only an icon, with no text.
    for (const char* name : {"btnGB", "btnBIG5"}) {
      auto* b = f.find<QPushButton>(name);
      QVERIFY(b->text().isEmpty());
      QVERIFY(!b->icon().isNull());
      QCOMPARE(b->iconSize(), QSize(34, 16));
    }

    QVERIFY(f.find<kestrin::Shape>("shComm")->isCircle());
    QVERIFY(!f.find<kestrin::Shape>("shCard")->isCircle());
    QCOMPARE(w.shapeColor(Ctl::shComm), kRed);
    QCOMPARE(w.shapeColor(Ctl::shCard), kWhite);

    // GroupBox1 lies wholly beyond the client area, yet exists and is "visible".
    QWidget* hidden = f.find("GroupBox1");
    // No part of GroupBox1's geometry falls inside the window's rect, yet isVisibleTo still
    // reports it visible.
    QVERIFY(!w.rect().intersects(hidden->geometry()));
    QVERIFY(hidden->isVisibleTo(&w));
  }

  void tabOrderFollowsTheDesign() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.show();
    // Keyboard focus moves only inside the active window, so the window is activated before any
    // Tab is sent.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.find("btnScan")->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (size_t i = 0; i < std::size(kTabOrder); ++i) {
      // Each Tab goes to whichever widget holds focus at that moment. After one press per entry,
      // focus should be back on btnScan.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget()->objectName();
    }
    QStringList expected;
    for (const char* name : kTabOrder) expected << QString::fromLatin1(name);
    expected << QStringLiteral("btnScan");  // and round again
    QCOMPARE(visited, expected);
  }

  // FormCreate: stored settings loaded, run-time flags cleared, the stored
  // serial parameters selected; the first show refreshes in the stored language.
  void creationLoadsTheSettings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // Without a settings file the list selects index 5. The out-of-range ScanBaudRateNo=40 in the
    // third row also falls back to 5. The language flag picks the title and message shown after
    // show().
    QTest::newRow("no settings") << QByteArray() << 5 << "Kestrin Tools R0185" << "Start Scan Reader!";
    QTest::newRow("Simplified, 57600")
        << QByteArray("[General]\nScanBaudRate=\"57600,n,8,1\"\nScanBaudRateNo=8\nLanguageFlag=ChineseGB\n") << 8
        << "Kestrin 工具程式 R0185" << "请先扫描读卡机!";
    QTest::newRow("Traditional, index out of range")
        << QByteArray("[General]\nScanBaudRateNo=40\nLanguageFlag=ChineseBIG5\n") << 5 << "Kestrin 工具程式 R0185"
        << "請先掃描讀卡機!";
  }
  void creationLoadsTheSettings() {
    QFETCH(QByteArray, file);
    QFETCH(int, selected);
    QFETCH(QString, title);
    QFETCH(QString, message);
    WindowFixture f(file);
    // Both run-time flags must be false after creation, whatever the file holds.
    QVERIFY(!f.state.TagReading && !f.state.ReaderFound);
    QCOMPARE(f.window->selectedIndex(Ctl::cmbBaudRate), selected);
    // Before the first show the title is the plain one. show() then refreshes it in the stored
    // language, with the suffix added.
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Kestrin Tools"));
    f.window->show();
    QCOMPARE(f.window->windowTitle(), title);
    QCOMPARE(f.window->displayText(Ctl::pnMsg), message);
    QCOMPARE(f.find<kestrin::Panel>("pnMsg")->text(), message);
    QCOMPARE(f.find<QPushButton>("btnEng")->text(), QStringLiteral("English"));
    QCOMPARE(f.find<QCheckBox>("chkLock")->text(), QStringLiteral("chkLock"));
    // The file must be unchanged, which for the "no settings" row means it was never created.
    QCOMPARE(f.settingsFile(), file);  // starting writes nothing
  }

  // close() is refused and Alt+F4 is ignored. Only btnExit hides the window, and the controller
  // never sees a click for it.
  void onlyExitCloses() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.show();
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(w.isVisible());
    f.find<QPushButton>("btnExit")->click();
    QVERIFY(!w.isVisible());
    QVERIFY(f.controller.clicks.empty());
  }

  // Captions are kept as the bytes given, shown through the code page of
  // the current language.
  void captionsKeepTheirBytes() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    // The bytes include a NUL, so the string is built with an explicit length of 4 to keep both
    // the NUL and the x after it.
    const std::string odd = "\x81\xff\x00x";
    for (Ctl c : {Ctl::Form, Ctl::pnMsg, Ctl::btnScan, Ctl::lblID, Ctl::gbDefault, Ctl::pnID}) {
      // caption() must return exactly the bytes given, both for catalogue text in language 2 and
      // for bytes that form no valid text.
      w.setCaption(c, Msg(17, 2) + " ....");
      QCOMPARE(w.caption(c), Msg(17, 2) + " ....");
      w.setCaption(c, std::string(odd.data(), 4));
      QCOMPARE(w.caption(c), std::string(odd.data(), 4));
    }
    // After switching to BIG5, the stored catalogue bytes must decode to the expected Chinese text
    // on the panel, on the button, and in the button's accessible name.
    f.find<QPushButton>("btnBIG5")->click();
    w.setCaption(Ctl::pnMsg, Msg(21, 2) + " : #3");
    QCOMPARE(f.find<kestrin::Panel>("pnMsg")->text(), QStringLiteral("掃描串口 : #3"));
    w.setCaption(Ctl::btnReadCard, Msg(2, 2));
    QCOMPARE(f.find<QPushButton>("btnReadCard")->text(), QStringLiteral("取消讀TAG"));
    QCOMPARE(f.find("btnReadCard")->accessibleName(), QStringLiteral("取消讀TAG"));
    // setDetail becomes the panel's tooltip, and an empty detail clears it.
    w.setDetail(Ctl::pnMsg, "Port /dev/ttyUSB0 busy");
    QCOMPARE(f.find("pnMsg")->toolTip(), QStringLiteral("Port /dev/ttyUSB0 busy"));
    w.setDetail(Ctl::pnMsg, "");
    QVERIFY(f.find("pnMsg")->toolTip().isEmpty());
  }

  // A language button stores the language and refreshes the captions; the
  // reader state and the other panels stay.
  void languageButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("cjkFamily");
    // Each row gives a button, the language index and flag it must store, pnSerial's expected
    // text, and a font family that must be present when the row is Chinese.
    QTest::newRow("btnGB") << "btnGB" << 1 << "ChineseGB" << "序号 : ________" << "WenQuanYi Micro Hei";
    QTest::newRow("btnBIG5") << "btnBIG5" << 2 << "ChineseBIG5" << "序號 : ________" << "WenQuanYi Micro Hei";
    QTest::newRow("btnEng") << "btnEng" << 0 << "English" << "S/N : ________" << "";
  }
  void languageButtons() {
    QFETCH(QString, button);
    QFETCH(int, index);
    QFETCH(QString, flag);
    QFETCH(QString, serial);
    QFETCH(QString, cjkFamily);
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.show();
    f.state.ReaderFound = true;
    // These values are set before the click to see what the switch keeps. pnID, ReaderFound and
    // the shComm colour stay, while pnSerial returns to its blank template in the new language.
    w.setCaption(Ctl::pnSerial, "S/N : 12345678");
    w.setCaption(Ctl::pnID, "07");
    w.setColor(Ctl::shComm, Color::Yellow);
    f.find<QPushButton>(button.toLatin1().constData())->click();
    QCOMPARE(f.state.LanguageIndex, index);
    QCOMPARE(QString::fromStdString(f.state.LanguageFlag), flag);
    // The click writes the new flag to the settings file straight away.
    QVERIFY(f.settingsFile().contains(("LanguageFlag=" + flag).toUtf8()));
    QCOMPARE(w.displayText(Ctl::pnSerial), serial);
    // The message panel shows catalogue message 1 in the chosen language.
    QCOMPARE(w.caption(Ctl::pnMsg), Msg(1, index));
    QCOMPARE(w.caption(Ctl::pnID), std::string("07"));
    QVERIFY(f.state.ReaderFound);
    QCOMPARE(w.shapeColor(Ctl::shComm), kYellow);
    QCOMPARE(f.find<QPushButton>("btnEng")->text(), QStringLiteral("English"));
    QVERIFY(f.find<QPushButton>("btnGB")->text().isEmpty());
    if (!cjkFamily.isEmpty()) QVERIFY(w.font().families().contains(cjkFamily));
    QVERIFY(f.controller.clicks.empty());
  }

  // Reader-operation events go to the controller, and nowhere without one.
  void operationsReachTheController_data() {
    QTest::addColumn<int>("control");
    // The fourteen buttons that start reader operations, one row each.
    for (Ctl c : {Ctl::btnScan, Ctl::btnID, Ctl::btnBaudRate, Ctl::btnReadCard, Ctl::btnReset, Ctl::btnSetExciterID,
                  Ctl::btnGetExciterID, Ctl::btnGain, Ctl::btnSetRSSI, Ctl::btnGetRSSI, Ctl::btnFactory, Ctl::btnAddr,
                  Ctl::btnFreq, Ctl::btnChannel})
      QTest::newRow(CtlName(c)) << static_cast<int>(c);
  }
  void operationsReachTheController() {
    QFETCH(int, control);
    const Ctl c = static_cast<Ctl>(control);
    WindowFixture f;
    // The click must reach the controller exactly once. After setController(nullptr), a second
    // click records nothing and must not fail.
    qobject_cast<QAbstractButton*>(f.window->object(c))->click();
    QCOMPARE(f.controller.clicks, std::vector<Ctl>{c});
    f.window->setController(nullptr);
    qobject_cast<QAbstractButton*>(f.window->object(c))->click();
    QCOMPARE(f.controller.clicks.size(), size_t{1});
  }

  // setPosition keeps the bar's range and runs the change handler only on a
  // real change.
  void scrollBarPositions_data() {
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("changes");
    // Requests are clamped into each bar's range. A change is counted only when the clamped value
    // differs from the start position: sbExciterID1 goes from 10 to 9999 (one change), while
    // sbChannel stays at 0 for -5 (none).
    QTest::newRow("sbID new") << int(Ctl::sbID) << 42 << 42 << 1;
    QTest::newRow("sbID same") << int(Ctl::sbID) << 1 << 1 << 0;
    QTest::newRow("sbID below range") << int(Ctl::sbID) << 0 << 1 << 0;
    QTest::newRow("sbGainLevel above range") << int(Ctl::sbGainLevel) << 9 << 7 << 0;
    QTest::newRow("sbGainLevel down") << int(Ctl::sbGainLevel) << 3 << 3 << 1;
    QTest::newRow("sbExciterID1 above range") << int(Ctl::sbExciterID1) << 10000 << 9999 << 1;
    QTest::newRow("sbRSSI") << int(Ctl::sbRSSI) << 250 << 250 << 1;
    QTest::newRow("sbExciterID2") << int(Ctl::sbExciterID2) << 0 << 0 << 1;
    QTest::newRow("sbAddr") << int(Ctl::sbAddr) << 300 << 255 << 1;
    QTest::newRow("sbFreq") << int(Ctl::sbFreq) << 0 << 0 << 1;
    QTest::newRow("sbChannel same") << int(Ctl::sbChannel) << -5 << 0 << 0;
  }
  void scrollBarPositions() {
    QFETCH(int, bar);
    QFETCH(int, requested);
    QFETCH(int, result);
    QFETCH(int, changes);
    WindowFixture f;
    const Ctl c = static_cast<Ctl>(bar);
    f.window->setPosition(c, requested);
    QCOMPARE(f.window->position(c), result);
    // The recorded changes must be exactly that many copies of this bar's Ctl.
    QCOMPARE(f.controller.changes, std::vector<Ctl>(static_cast<size_t>(changes), c));
  }

  void listSelection() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.select(Ctl::cmbBaudRate, 11);
    QCOMPARE(w.selectedIndex(Ctl::cmbBaudRate), 11);
    // The list has indexes 0–11, so selecting 12 leaves no selection and selectedIndex reports -1.
    w.select(Ctl::cmbBaudRate, 12);
    QCOMPARE(w.selectedIndex(Ctl::cmbBaudRate), -1);
    w.select(Ctl::cmbBaudRate, 0);
    QCOMPARE(w.selectedIndex(Ctl::cmbBaudRate), 0);
    QVERIFY(w.checked(Ctl::chkLock));
    // checked() must follow the check box itself, not a stored copy.
    f.find<QCheckBox>("chkLock")->setChecked(false);
    QVERIFY(!w.checked(Ctl::chkLock));
  }

  // A disabled window takes no input, its controls keep their own states,
  // and it comes back as it was.
  void disabledWindowTakesNoInput() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto* scan = f.find<QPushButton>("btnScan");
    auto* gb = f.find<QPushButton>("btnGB");

    // Disabling the form leaves each control's own flag alone, so enabled(btnScan) stays true.
    w.setEnabled(Ctl::Form, false);
    QVERIFY(!w.enabled(Ctl::Form));
    QVERIFY(w.enabled(Ctl::btnScan));
    // Mouse clicks, arrow and Return keys, and the Alt+S mnemonic must all be swallowed: no click
    // or change is recorded, the language stays 0 and sbID keeps 1.
    QTest::mouseClick(scan, Qt::LeftButton);
    QTest::mouseClick(gb, Qt::LeftButton);
    f.find("sbID")->setFocus();
    QTest::keyClick(f.find("sbID"), Qt::Key_Right);
    QTest::keyClick(f.find("sbID"), Qt::Key_Return);
    QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
    QVERIFY(f.controller.clicks.empty());
    QVERIFY(f.controller.changes.empty());
    QCOMPARE(f.state.LanguageIndex, 0);
    QCOMPARE(w.position(Ctl::sbID), 1);
    // The lead's code still drives it.
    w.setPosition(Ctl::sbID, 5);
    // A setPosition call from code still moves the bar and reports the change while the form is
    // disabled.
    QCOMPARE(f.controller.changes, std::vector<Ctl>{Ctl::sbID});

    w.setEnabled(Ctl::Form, true);
    // After re-enabling, the same mouse click reaches the controller.
    QTest::mouseClick(scan, Qt::LeftButton);
    QCOMPARE(f.controller.clicks, std::vector<Ctl>{Ctl::btnScan});
  }

  // Enter clicks the focused button, and btnScan from anywhere else.
  void enterClicksTheDefaultButton() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.find("sbRSSI")->setFocus();
    // Return on a focused scroll bar clicks btnScan, the default button, while Enter on the
    // focused btnID clicks btnID. The two clicks must arrive in that order.
    QTest::keyClick(f.find("sbRSSI"), Qt::Key_Return);
    f.find("btnID")->setFocus();
    QTest::keyClick(f.find("btnID"), Qt::Key_Enter);
    QCOMPARE(f.controller.clicks, (std::vector<Ctl>{Ctl::btnScan, Ctl::btnID}));
  }

  // The own enabled state of a control is reported, not the inherited one.
  void controlEnabledState() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    // Disabling the group box leaves btnReset's own flag on, so enabled() reports true, while Qt
    // reports the widget disabled through its parent. Re-enabling the group restores it.
    w.setEnabled(Ctl::gbDefault, false);
    QVERIFY(!w.enabled(Ctl::gbDefault));
    QVERIFY(w.enabled(Ctl::btnReset));
    QVERIFY(!f.find("btnReset")->isEnabled());
    w.setEnabled(Ctl::btnEng, false);
    QVERIFY(!w.enabled(Ctl::btnEng));
    w.setEnabled(Ctl::gbDefault, true);
    QVERIFY(f.find("btnReset")->isEnabled());
  }

  // ---- Status display -------------------------------------------------------

  // The blink phase lives in tmrBusy's tag and goes on across busy periods.
  void busyLampPhases() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    QTimer* busy = w.timer(Ctl::tmrBusy);
    w.setColor(Ctl::shComm, Color::Yellow);

    // setBusy(true) starts tmrBusy and disables the form, and setBusy(false) undoes both. The lamp
    // changes only on ticks.
    w.setBusy(true);
    QVERIFY(busy->isActive());
    QVERIFY(!w.enabled(Ctl::Form));
    QCOMPARE(w.shapeColor(Ctl::shComm), kYellow);  // no change before the first tick
    w.tmrBusyTimer();
    QCOMPARE(w.shapeColor(Ctl::shComm), kRed);
    QCOMPARE(busy->property("tag").toInt(), 1);
    w.setBusy(false);
    QVERIFY(!busy->isActive());
    QVERIFY(w.enabled(Ctl::Form));
    QCOMPARE(w.shapeColor(Ctl::shComm), kRed);  // keeps the last phase

    w.setBusy(true);
    // The phase in the tag carries over: it was left at 1 after red, so the next tick shows yellow
    // and resets the tag to 0, and the one after shows red again.
    w.tmrBusyTimer();  // ended after red: starts with yellow
    QCOMPARE(w.shapeColor(Ctl::shComm), kYellow);
    QCOMPARE(busy->property("tag").toInt(), 0);
    w.tmrBusyTimer();
    QCOMPARE(w.shapeColor(Ctl::shComm), kRed);
    w.setBusy(false);
  }

  // On and off again before the first tick: the lamp stays as it was.
  void shortBusyLeavesTheLamp() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.setColor(Ctl::shComm, Color::Yellow);
    w.setBusy(true);
    // With a 200 ms interval, no tick fires during these event passes, so both the tag and the
    // lamp stay unchanged.
    w.serviceEvents();
    w.setBusy(false);
    w.serviceEvents();
    QCOMPARE(w.shapeColor(Ctl::shComm), kYellow);
    QCOMPARE(w.timer(Ctl::tmrBusy)->property("tag").toInt(), 0);
  }

  // The real timer drives the handler (one short real wait).
  void busyTimerTicks() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.setColor(Ctl::shComm, Color::Yellow);
    w.setBusy(true);
    // Waits up to 2000 ms for the real 200 ms timer to tick at least once and turn the lamp red.
    QTRY_COMPARE_WITH_TIMEOUT(w.shapeColor(Ctl::shComm), kRed, 2000);
    w.setBusy(false);
  }

  // Lighting the tag lamp again while it is lit does not restart tmrCard.
  void tagLampTimerIsNotRestarted() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    QTimer* card = w.timer(Ctl::tmrCard);
    // A precise timer makes remainingTime() fine-grained enough for the comparison below.
    card->setTimerType(Qt::PreciseTimer);
    w.setColor(Ctl::shCard, Color::Yellow);
    w.setTimerEnabled(Ctl::tmrCard, true);
    QVERIFY(w.enabled(Ctl::tmrCard));
    // Until the timer has run a little: a restart would show as more time left.
    QElapsedTimer spent;
    spent.start();
    // Busy-waits until at least 50 ms of the 1000 ms have passed, giving up after 5 s.
    while (card->remainingTime() > 950 && spent.elapsed() < 5000) {
    }
    const int left = card->remainingTime();
    QVERIFY(left <= 950);
    w.setColor(Ctl::shCard, Color::Yellow);
    w.setTimerEnabled(Ctl::tmrCard, true);
    // A second lighting while the lamp is lit must not raise the remaining time, which is what a
    // restart would do.
    QVERIFY(card->remainingTime() <= left);
    // The timer handler turns the lamp white and stops tmrCard. Enabling it again then starts a
    // fresh full second.
    w.tmrCardTimer();
    QCOMPARE(w.shapeColor(Ctl::shCard), kWhite);
    QVERIFY(!card->isActive());
    w.setTimerEnabled(Ctl::tmrCard, true);  // the next tag starts it anew
    QVERIFY(card->remainingTime() > 900);
  }

  // The override cursor is set once and taken back once, whatever the
  // number of calls; a cursor set by someone else stays.
  void hourglassIsBalanced() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    QApplication::setOverrideCursor(Qt::PointingHandCursor);
    // Two on-calls push one wait cursor over the existing pointing hand, and two off-calls pop
    // only that one. Destroying the window with the hourglass on must remove it too.
    w.setHourglass(true);
    w.setHourglass(true);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    w.setHourglass(false);
    w.setHourglass(false);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    QApplication::restoreOverrideCursor();
    QVERIFY(!QApplication::overrideCursor());
    w.setHourglass(true);
    f.window.reset();  // a window that goes away gives the cursor back
    QVERIFY(!QApplication::overrideCursor());
  }

  void tonesGoToThePlayerInOrder() {
    WindowFixture f;
    // The recorded tones must arrive in call order. The checked fields tell the three apart:
    // success is 1000 Hz, the tag tone is 30 ms and failure is 300 Hz.
    f.window->beep(kToneSuccess);
    f.window->beep(kToneTag);
    f.window->beep(kToneFailure);
    QCOMPARE(f.tones.played.size(), size_t{3});
    QCOMPARE(f.tones.played[0].hz, 1000);
    QCOMPARE(f.tones.played[1].ms, 30);
    QCOMPARE(f.tones.played[2].hz, 300);
  }

  // Screen readers: each lamp's state is its accessible description in the
  // current language, and the message panel's detail follows its caption.
  void lampsAndDetailForScreenReaders() {
    WindowFixture f;
    TfrmModule& w = *f.window;
    w.setColor(Ctl::shComm, Color::Yellow);
    // Each lamp colour sets a fixed description of what it means, and while busy the lamp is
    // described as blinking.
    QCOMPARE(w.widget(Ctl::shComm)->accessibleDescription(), QStringLiteral("yellow — the reader answered"));
    w.setBusy(true);
    QCOMPARE(w.widget(Ctl::shComm)->accessibleDescription(), QStringLiteral("blinking — busy"));
    w.tmrBusyTimer();  // a blink phase does not change what is said
    QCOMPARE(w.widget(Ctl::shComm)->accessibleDescription(), QStringLiteral("blinking — busy"));
    w.setBusy(false);
    w.setColor(Ctl::shComm, Color::Red);
    QCOMPARE(w.widget(Ctl::shComm)->accessibleDescription(), QStringLiteral("red — error, or no reader found"));
    w.setColor(Ctl::shCard, Color::Yellow);
    QCOMPARE(w.widget(Ctl::shCard)->accessibleDescription(), QStringLiteral("yellow — a tag was just read"));

    w.setCaption(Ctl::pnMsg, "Set Gain Error");
    QCOMPARE(w.widget(Ctl::pnMsg)->accessibleDescription(), QStringLiteral("Set Gain Error"));
    // The detail is appended to the caption on a new line in the panel's description.
    w.setDetail(Ctl::pnMsg, "COM3 (/dev/ttyUSB0): busy — another program holds the port");
    QCOMPARE(w.widget(Ctl::pnMsg)->accessibleDescription(),
             QStringLiteral("Set Gain Error\nCOM3 (/dev/ttyUSB0): busy — another program holds the port"));

    // Switching the language translates the lamp descriptions at once, without new setColor calls.
    w.btnBIG5Click();
    QCOMPARE(w.widget(Ctl::shComm)->accessibleDescription(), QStringLiteral("紅色：錯誤或未找到讀寫器"));
    QCOMPARE(w.widget(Ctl::shCard)->accessibleDescription(), QStringLiteral("黃色：剛讀到標籤"));
  }

  void serviceEventsRunsPendingEvents() {
    WindowFixture f;
    bool ran = false;
    // A zero-delay single shot runs only on a later event-loop pass, so it shows whether
    // serviceEvents processes pending events.
    QTimer::singleShot(0, [&] { ran = true; });
    f.window->serviceEvents();
    QVERIFY(ran);
  }

  // An exception out of a handler is shown and the program goes on.
  void exceptionInAHandlerIsShown() {
    WindowFixture f;
    ThrowingController thrower;
    f.window->setController(&thrower);
    QStringList shown;
    // The reporter collects messages instead of showing them. It is reset to empty afterwards so
    // the tests that follow get the default.
    Application::setExceptionReporter([&](const QString& m) { shown << m; });
    // Both clicks throw, so two messages are expected.
    QTest::mouseClick(f.find("btnReset"), Qt::LeftButton);
    QTest::mouseClick(f.find("btnScan"), Qt::LeftButton);
    Application::setExceptionReporter({});
    QCOMPARE(shown, QStringList({QStringLiteral("port exploded"), QStringLiteral("port exploded")}));
    // The exception must not leave btnScan pressed. After the controller is restored, a click goes
    // through as usual.
    QVERIFY(!f.find<QPushButton>("btnScan")->isDown());
    f.window->setController(&f.controller);
    f.find<QPushButton>("btnScan")->click();
    QCOMPARE(f.controller.clicks, std::vector<Ctl>{Ctl::btnScan});
  }
};

int main(int argc, char** argv) {
  // Runs the tests under the program's own Application, whose static exception reporter
  // exceptionInAHandlerIsShown replaces.
  Application app(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
