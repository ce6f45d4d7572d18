/*
 * Builds the main window from its design, indexes every control by its Ctl value and acts as the
 * View the reader logic drives. Captions are kept as bytes in captions_ and drawn through the
 * current language's code page, so one language switch redraws them all. The lamps, the two timers
 * and the busy state make up the status display. Disabling the form blocks input through an
 * application-wide event filter instead of disabling widgets. Operation buttons and scroll bars go
 * to controller_, and the language buttons refresh fonts and captions and then emit
 * languageChanged.
 */
#include "shell/frm_module.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>

#include "i18n/catalogue.h"
#include "i18n/lamp_texts.h"
#include "i18n/language.h"
#include "shell/widgets.h"
#include "ui_frm_module.h"

namespace kestrin {
namespace {

// The buttons and scroll bars whose events belong to reader operations.
constexpr Ctl kOperationButtons[] = {
    Ctl::btnScan,         Ctl::btnID,   Ctl::btnBaudRate, Ctl::btnReadCard, Ctl::btnReset,
    Ctl::btnSetExciterID, Ctl::btnGetExciterID, Ctl::btnGain, Ctl::btnSetRSSI, Ctl::btnGetRSSI,
    Ctl::btnFactory,      Ctl::btnAddr, Ctl::btnFreq,     Ctl::btnChannel,
};
constexpr Ctl kScrollBars[] = {
    Ctl::sbID, Ctl::sbRSSI, Ctl::sbExciterID2, Ctl::sbExciterID1, Ctl::sbGainLevel, Ctl::sbAddr, Ctl::sbFreq, Ctl::sbChannel,
};

// What the controls without a caption of their own stand for.
struct Description {
  Ctl control;
  const char* name;
};
// Each entry is set as the control's accessible name in the constructor, and showCaption skips
// these controls, so a caption shown later never overwrites the name. Panels and their scroll bars
// share a name so that both read alike.
constexpr Description kDescriptions[] = {
    {Ctl::shCard, "Tag lamp"},
    {Ctl::shComm, "Communication lamp"},
    {Ctl::pnMsg, "Message"},
    {Ctl::pnSerial, "Reader serial number"},
    {Ctl::pnVersion, "Reader firmware version"},
    {Ctl::pnCardID, "Tag ID"},
    {Ctl::pnID, "Reader ID"},
    {Ctl::sbID, "Reader ID"},
    {Ctl::cmbBaudRate, "Baud rate"},
    {Ctl::chkLock, "Scan with the selected baud rate only"},
    {Ctl::pnRSSI, "RSSI level"},
    {Ctl::sbRSSI, "RSSI level"},
    {Ctl::pnExciterID1, "Exciter ID 1"},
    {Ctl::sbExciterID1, "Exciter ID 1"},
    {Ctl::pnExciterID2, "Exciter ID 2"},
    {Ctl::sbExciterID2, "Exciter ID 2"},
    {Ctl::pnGain, "Gain level"},
    {Ctl::sbGainLevel, "Gain level"},
    {Ctl::pnAddr, "Address"},
    {Ctl::sbAddr, "Address"},
    {Ctl::pnFreq, "Frequency"},
    {Ctl::sbFreq, "Frequency"},
    {Ctl::pnChannel, "Channel"},
    {Ctl::sbChannel, "Channel"},
    {Ctl::btnGB, "Simplified Chinese"},
    {Ctl::btnBIG5, "Traditional Chinese"},
};

// A linear scan over kDescriptions, run once for each caption shown.
bool HasOwnDescription(Ctl c) {
  for (const Description& d : kDescriptions)
    if (d.control == c) return true;
  return false;
}

// The RGB values here are also what describeForScreenReaders compares against, so the colour
// stored by setColor and the colour tested must come from this one function. Values outside the
// switch fall out to white.
QColor ToQColor(Color c) {
  switch (c) {
    case Color::Red:
      return QColor(255, 0, 0);
    case Color::Yellow:
      return QColor(255, 255, 0);
    case Color::White:
      break;
  }
  return QColor(255, 255, 255);
}

// The picture on a Chinese language button: the word in red, drawn with a
// face of that script, on a transparent 34 x 16 field.
QIcon ScriptGlyph(const QString& word, int languageIndex, qreal dpr) {
  // The pixmap is sized in device pixels while painting uses logical ones: at a ratio of 2 it
  // holds 68 x 32 pixels, drawn on as 34 x 16.
  QPixmap pixmap(QSize(34, 16) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font;
  // Skips the first three families that UiFontFamilies gives for the language and draws the word
  // with the rest of the list.
  font.setFamilies(UiFontFamilies(languageIndex).mid(3));
  font.setPixelSize(15);
  p.setFont(font);
  p.setPen(QColor(255, 0, 0));
  p.drawText(QRect(0, 0, 34, 16), Qt::AlignCenter, word);
  p.end();
  return QIcon(pixmap);
}

// Only these event types are swallowed while the form is disabled. Paint, timer and show events
// still pass, so the lamps keep blinking.
bool IsInputEvent(QEvent::Type t) {
  switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
      return true;
    default:
      return false;
  }
}

}  // namespace

TfrmModule::TfrmModule(SharedState& state, SettingsStore& store, TonePlayer& tones, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TfrmModule>()), state_(state), store_(store), tones_(tones) {
  ui_->setupUi(this);
  setObjectName(QStringLiteral("frmModule"));
  // makeTimers must come first: findControls looks up every Ctl by name with findChild, the timers
  // included, and asserts that each one is found.
  makeTimers();
  findControls();
  // Fixed size, title bar with system menu and minimise only: no maximise
  // and no close button. btnExit is the way out.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(659, 505);

  // Reads the design's texts into captions_ before FormCreate's applyLanguageLook redraws every
  // control from captions_. Without this step every caption would come out empty.
  keepCaptions();
  applyLook();
  // Every push button acts on Enter while it has the focus; elsewhere Enter
  // clicks btnScan, the window's default button.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(true);
  ui_->btnScan->setDefault(true);

  // These names stay fixed for good, because showCaption leaves the listed controls alone.
  for (const Description& d : kDescriptions) widget(d.control)->setAccessibleName(QString::fromUtf8(d.name));

  routeEvents();
  FormCreate();
}

void TfrmModule::makeTimers() {
  tmrBusy_ = new QTimer(this);
  tmrBusy_->setObjectName(QStringLiteral("tmrBusy"));
  // The 200 ms interval is the blink half-period. The "tag" property holds the phase that
  // tmrBusyTimer flips between 0 and 1.
  tmrBusy_->setInterval(200);
  tmrBusy_->setProperty("tag", 0);
  connect(tmrBusy_, &QTimer::timeout, this, &TfrmModule::tmrBusyTimer);
  tmrCard_ = new QTimer(this);
  tmrCard_->setObjectName(QStringLiteral("tmrCard"));
  // The tag lamp goes back to white one second after it is lit, because tmrCardTimer stops its own
  // timer.
  tmrCard_->setInterval(1000);
  connect(tmrCard_, &QTimer::timeout, this, &TfrmModule::tmrCardTimer);
}

// Every control by its name, the window itself first.
void TfrmModule::findControls() {
  // Form takes slot 0 and the loop starts at 1, so every Ctl value from 1 to kCtlCount - 1 must
  // name a child object.
  objects_[static_cast<size_t>(Ctl::Form)] = this;
  for (int i = 1; i < kCtlCount; ++i) {
    const Ctl c = static_cast<Ctl>(i);
    QObject* o = findChild<QObject*>(QString::fromLatin1(CtlName(c)));
    // Q_ASSERT_X does nothing when QT_NO_DEBUG is defined. In that case a missing name leaves a
    // null slot, and widget() and timer() then return null for it.
    Q_ASSERT_X(o, "TfrmModule", CtlName(c));
    objects_[static_cast<size_t>(i)] = o;
  }
}

// The captions as the design gives them.
void TfrmModule::keepCaptions() {
  // Captions are stored as UTF-8 from QString::toStdString. Any control that is not a button,
  // label, Panel or group box keeps an empty caption.
  for (int i = 0; i < kCtlCount; ++i) {
    const Ctl c = static_cast<Ctl>(i);
    if (c == Ctl::Form)
      captions_[0] = windowTitle().toStdString();
    else if (auto* b = qobject_cast<QAbstractButton*>(object(c)))
      captions_[static_cast<size_t>(i)] = b->text().toStdString();
    else if (auto* l = qobject_cast<QLabel*>(object(c)))
      captions_[static_cast<size_t>(i)] = l->text().toStdString();
    else if (auto* p = qobject_cast<Panel*>(object(c)))
      captions_[static_cast<size_t>(i)] = p->text().toStdString();
    else if (auto* g = qobject_cast<QGroupBox*>(object(c)))
      captions_[static_cast<size_t>(i)] = g->title().toStdString();
  }
}

void TfrmModule::applyLook() {
  // Fonts: the window's bold 16 px face; the two labels and the English
  // button 13 px regular. Families follow the language (applyLanguageLook).
  QFont small;
  small.setPixelSize(13);
  small.setBold(false);
  ui_->lblID->setFont(small);
  ui_->lblBaudRate->setFont(small);
  ui_->btnEng->setFont(small);
  // Only the Active and Inactive groups are turned red. The Disabled group keeps the style's
  // colour.
  QPalette red = ui_->btnEng->palette();
  // Red while it takes clicks; greyed like the others while locked.
  red.setColor(QPalette::Active, QPalette::ButtonText, QColor(255, 0, 0));
  red.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(255, 0, 0));
  ui_->btnEng->setPalette(red);

  // The drop-down list in the colours of a value panel, items 20 px high.
  QPalette list = ui_->cmbBaudRate->palette();
  const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
  // Base, Button and Window all get the highlight, so the closed box and its popup list share one
  // background whichever role the style paints with.
  for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
    list.setColor(role, highlight);
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
    list.setColor(role, QColor(255, 255, 0));
  ui_->cmbBaudRate->setPalette(list);
  for (int i = 0; i < ui_->cmbBaudRate->count(); ++i)
    ui_->cmbBaudRate->setItemData(i, QSize(0, 20), Qt::SizeHintRole);

  ui_->btnExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  const qreal dpr = devicePixelRatioF();
  // The buttons' faces name the scripts: 簡体 (simplified), 繁體 (traditional).
  ui_->btnGB->setIcon(ScriptGlyph(QStringLiteral("簡体"), 1, dpr));
  ui_->btnBIG5->setIcon(ScriptGlyph(QStringLiteral("繁體"), 2, dpr));
  ui_->btnGB->setIconSize(QSize(34, 16));
  ui_->btnBIG5->setIconSize(QSize(34, 16));
}

void TfrmModule::routeEvents() {
  for (Ctl c : kOperationButtons)
    connect(qobject_cast<QAbstractButton*>(object(c)), &QAbstractButton::clicked, this, [this, c] {
      if (controller_) controller_->click(c);
    });
  for (Ctl c : kScrollBars)
    connect(qobject_cast<QScrollBar*>(object(c)), &QScrollBar::valueChanged, this, [this, c] {
      if (controller_) controller_->changed(c);
    });
  connect(ui_->btnExit, &QPushButton::clicked, this, &TfrmModule::btnExitClick);
  connect(ui_->btnEng, &QPushButton::clicked, this, &TfrmModule::btnEngClick);
  connect(ui_->btnGB, &QPushButton::clicked, this, &TfrmModule::btnGBClick);
  connect(ui_->btnBIG5, &QPushButton::clicked, this, &TfrmModule::btnBIG5Click);
}

TfrmModule::~TfrmModule() {
  // Pops the wait cursor if one is still pushed. The filter is removed only if setEnabled(Form,
  // false) installed it.
  setHourglass(false);
  if (!formEnabled_) qApp->removeEventFilter(this);
}

void TfrmModule::FormCreate() {
  store_.LoadSettings(state_);
  // These two flags are reset after loading, whatever the settings store held.
  state_.TagReading = false;
  state_.ReaderFound = false;
  // An index that is out of range clears the selection; see select.
  select(Ctl::cmbBaudRate, state_.ScanBaudRateNo);
  applyLanguageLook();
}

// ---- Captions ----------------------------------------------------------

void TfrmModule::setCaption(Ctl c, const std::string& bytes) {
  // The bytes are stored as given; how they look depends on LanguageIndex at the time showCaption
  // draws them.
  captions_[static_cast<size_t>(c)] = bytes;
  showCaption(c);
}

std::string TfrmModule::caption(Ctl c) const { return captions_[static_cast<size_t>(c)]; }

QString TfrmModule::displayText(Ctl c) const { return ToDisplay(caption(c), state_.LanguageIndex); }

void TfrmModule::showCaption(Ctl c) {
  const QString text = displayText(c);
  QObject* o = object(c);
  if (c == Ctl::Form) {
    setWindowTitle(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
    b->setText(text);
  } else if (auto* l = qobject_cast<QLabel*>(o)) {
    l->setText(text);
  } else if (auto* p = qobject_cast<Panel*>(o)) {
    p->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
    g->setTitle(text);
  } else {
    return;  // shapes, scroll bars, the list and the timers show no caption
  }
  // The message panel's accessible description includes its text, so it is rebuilt whenever that
  // text changes.
  if (c == Ctl::pnMsg) describeForScreenReaders();
  if (c != Ctl::Form && !HasOwnDescription(c)) {
    QString name = text;
    // Removes each ampersand that is not followed by another one. "&Scan" becomes "Scan", and "A
    // && B" becomes "A & B", because only the second ampersand of the pair matches.
    name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    widget(c)->setAccessibleName(name);
  }
}

void TfrmModule::setDetail(Ctl c, const std::string& utf8) {
  // Timers have no widget and so get no tooltip.
  if (QWidget* w = widget(c)) w->setToolTip(QString::fromStdString(utf8));
  if (c == Ctl::pnMsg) describeForScreenReaders();
}

std::string TfrmModule::detail(Ctl c) const {
  const QWidget* w = widget(c);
  // For a control without a widget the detail is an empty string.
  return w ? w->toolTip().toStdString() : std::string();
}

void TfrmModule::describeForScreenReaders() {
  auto state = [this](Ctl lamp) {
    // While tmrBusy runs, the comm lamp reports Blinking whatever its current colour. Otherwise a
    // lamp is read by exact colour, and any colour that is not yellow or red counts as white.
    if (lamp == Ctl::shComm && tmrBusy_->isActive()) return LampState::Blinking;
    const QColor c = shapeColor(lamp);
    if (c == ToQColor(Color::Yellow)) return LampState::Yellow;
    if (c == ToQColor(Color::Red)) return LampState::Red;
    return LampState::White;
  };
  const int lang = state_.LanguageIndex;
  // The first argument tells the tag lamp (true) from the comm lamp (false).
  widget(Ctl::shComm)->setAccessibleDescription(LampDescription(false, state(Ctl::shComm), lang));
  widget(Ctl::shCard)->setAccessibleDescription(LampDescription(true, state(Ctl::shCard), lang));
  QString message = displayText(Ctl::pnMsg);
  const QString tip = widget(Ctl::pnMsg)->toolTip();
  // A non-empty tooltip is added on a second line, so screen readers get the detail along with the
  // message.
  if (!tip.isEmpty()) message += QLatin1Char('\n') + tip;
  widget(Ctl::pnMsg)->setAccessibleDescription(message);
}

// ---- Enabled state -------------------------------------------------------

void TfrmModule::setEnabled(Ctl c, bool on) {
  if (c == Ctl::Form) {
    // A disabled window takes no mouse or keyboard input but looks as before
    // and goes on painting and ticking; its controls keep their own states.
    if (on == formEnabled_) return;
    formEnabled_ = on;
    if (on)
      qApp->removeEventFilter(this);
    else
      qApp->installEventFilter(this);
    return;
  }
  // A timer's Ctl toggles the timer itself rather than a widget.
  if (timer(c)) {
    setTimerEnabled(c, on);
    return;
  }
  widget(c)->setEnabled(on);
}

bool TfrmModule::enabled(Ctl c) const {
  if (c == Ctl::Form) return formEnabled_;
  if (const QTimer* t = timer(c)) return t->isActive();
  // WA_ForceDisabled is set only by an explicit setEnabled(false) on that widget, not by a
  // disabled parent. This reports the control's own state, and disabling the form leaves it
  // unchanged.
  return !widget(c)->testAttribute(Qt::WA_ForceDisabled);
}

bool TfrmModule::eventFilter(QObject* watched, QEvent* event) {
  if (!formEnabled_ && watched->isWidgetType() && IsInputEvent(event->type())) {
    auto* w = static_cast<QWidget*>(watched);
    // Only widgets whose top-level window is this one are blocked. Other top-level windows keep
    // taking input.
    if (w == this || w->window() == this) return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Scroll bars, list, check box ----------------------------------------

int TfrmModule::position(Ctl bar) const { return qobject_cast<QScrollBar*>(object(bar))->value(); }

void TfrmModule::setPosition(Ctl bar, int pos) {
  // QScrollBar keeps the value in range and signals only a real change.
  qobject_cast<QScrollBar*>(object(bar))->setValue(pos);
}

int TfrmModule::selectedIndex(Ctl list) const { return qobject_cast<QComboBox*>(object(list))->currentIndex(); }

void TfrmModule::select(Ctl list, int index) {
  auto* combo = qobject_cast<QComboBox*>(object(list));
  // An out-of-range index gives -1, which clears the selection instead of keeping the old one. For
  // example, a stored index of 9 on a list with fewer items shows nothing.
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

bool TfrmModule::checked(Ctl box) const { return qobject_cast<QCheckBox*>(object(box))->isChecked(); }

// ---- Status display --------------------------------------------------------

void TfrmModule::setColor(Ctl shape, Color color) {
  qobject_cast<Shape*>(object(shape))->setBrushColor(ToQColor(color));
  // The blinking lamp keeps its description while it blinks.
  if (!(shape == Ctl::shComm && tmrBusy_->isActive())) describeForScreenReaders();
}

QColor TfrmModule::shapeColor(Ctl shape) const { return qobject_cast<Shape*>(object(shape))->brushColor(); }

void TfrmModule::setTimerEnabled(Ctl c, bool on) {
  QTimer* t = timer(c);
  const bool was = t->isActive();
  // The timer starts only if it is not already running, so a repeated enable does not restart its
  // interval.
  if (on && !t->isActive())
    t->start();
  else if (!on)
    t->stop();
  // Only tmrBusy affects a description, and only a real change triggers the refresh.
  if (c == Ctl::tmrBusy && was != on) describeForScreenReaders();
}

void TfrmModule::setBusy(bool on) {
  // Turning on, the blinking starts before input is blocked. Turning off, input comes back before
  // the blinking stops, and the description then reads the lamp's last phase colour.
  if (on) {
    setTimerEnabled(Ctl::tmrBusy, true);
    setEnabled(Ctl::Form, false);
  } else {
    setEnabled(Ctl::Form, true);
    setTimerEnabled(Ctl::tmrBusy, false);
  }
}

void TfrmModule::tmrBusyTimer() {
  // The phase is not reset when the timer stops, so the next busy period continues from where the
  // last one left off. The first tick after construction, at phase 0, turns the lamp red.
  if (tmrBusy_->property("tag").toInt() == 1) {
    tmrBusy_->setProperty("tag", 0);
    setColor(Ctl::shComm, Color::Yellow);
  } else {
    tmrBusy_->setProperty("tag", 1);
    setColor(Ctl::shComm, Color::Red);
  }
}

void TfrmModule::tmrCardTimer() {
  setColor(Ctl::shCard, Color::White);
  setTimerEnabled(Ctl::tmrCard, false);
}

void TfrmModule::setHourglass(bool on) {
  // QApplication stacks override cursors, and each set needs exactly one restore. The guard makes
  // repeated calls push or pop only once.
  if (on == hourglass_) return;
  hourglass_ = on;
  if (on)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TfrmModule::beep(Tone tone) { tones_.play(tone); }

// Handles the events already queued and returns without waiting. While the form is disabled, input
// to it is still filtered out.
void TfrmModule::serviceEvents() { QCoreApplication::processEvents(); }

// ---- Window events -----------------------------------------------------------

void TfrmModule::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // restored from the task bar: not a show
  // The window is centred only once, on the first programmatic show, within the available area of
  // its current screen.
  if (!centred_) {
    centred_ = true;
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  }
  FormShow();
}

void TfrmModule::FormShow() { kestrin::FormShow(*this, state_.LanguageIndex); }

void TfrmModule::closeEvent(QCloseEvent* event) {
  // Close requests from the window system are refused. close() sends closeEvent at once, so the
  // flag set around it in btnExitClick is the only way out.
  if (closingByExit_)
    event->accept();
  else
    event->ignore();
}

void TfrmModule::btnExitClick() {
  closingByExit_ = true;
  close();
  // The flag is cleared again so that later system close requests are refused.
  closingByExit_ = false;
}

void TfrmModule::keyPressEvent(QKeyEvent* event) {
  // This only sees Enter keys that no child took, because focused auto-default buttons handle
  // Enter themselves. A disabled btnScan leaves the key to QWidget.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ui_->btnScan->isEnabled()) {
    ui_->btnScan->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---- Languages ---------------------------------------------------------------

void TfrmModule::btnEngClick() { chooseLanguage(0); }
// The indices match the language indices used by ScriptGlyph and the accessible names: 1 for
// btnGB, 2 for btnBIG5.
void TfrmModule::btnGBClick() { chooseLanguage(1); }
void TfrmModule::btnBIG5Click() { chooseLanguage(2); }

void TfrmModule::chooseLanguage(int index) {
  // ChooseLanguage gets the state, the store and the view, and applyLanguageLook then draws from
  // the updated LanguageIndex.
  ChooseLanguage(index, state_, store_, *this);
  applyLanguageLook();
}

void TfrmModule::applyLanguageLook() {
  QFont f = font();
  f.setFamilies(UiFontFamilies(state_.LanguageIndex));
  f.setPixelSize(16);
  f.setBold(true);
  // Children resolve their fonts against this one. lblID, lblBaudRate and btnEng keep the size and
  // weight set in applyLook but take this family.
  QWidget::setFont(f);
  // Texts kept as bytes are shown again through the new code page.
  for (int i = 0; i < kCtlCount; ++i) showCaption(static_cast<Ctl>(i));
  // Emitted last, so that listeners see the new LanguageIndex and the redrawn captions.
  emit languageChanged();
}

}  // namespace kestrin
