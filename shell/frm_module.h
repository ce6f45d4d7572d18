// The main window, frmModule of class TfrmModule: all 48 controls, the status
// display (message panel, lamps, timers, busy state, hourglass, tones) and the
// routing of every control event. The reader logic sees it only as a View and
// gets its clicks through the Controller.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "core/settings_store.h"
#include "core/state.h"
#include "shell/tone.h"
#include "core/view.h"

namespace Ui {
class TfrmModule;
}

namespace kestrin {

inline constexpr int kCtlCount = static_cast<int>(Ctl::tmrCard) + 1;

class TfrmModule : public QWidget, public View {
  Q_OBJECT

 public:
  // Builds the window from its design and runs FormCreate: loads the
  // settings into `state`, clears TagReading and ReaderFound and selects the
  // stored serial parameters. The window keeps references to all three.
  TfrmModule(SharedState& state, SettingsStore& store, TonePlayer& tones, QWidget* parent = nullptr);
  ~TfrmModule() override;

  // Where the reader-operation events go; none (the default) ignores them.
  void setController(Controller* controller) { controller_ = controller; }

  // View.
  void setCaption(Ctl c, const std::string& bytes) override;
  std::string caption(Ctl c) const override;
  void setDetail(Ctl c, const std::string& utf8) override;
  std::string detail(Ctl c) const override;
  void setEnabled(Ctl c, bool on) override;
  bool enabled(Ctl c) const override;
  int position(Ctl bar) const override;
  void setPosition(Ctl bar, int pos) override;
  int selectedIndex(Ctl list) const override;
  void select(Ctl list, int index) override;
  bool checked(Ctl box) const override;
  void setColor(Ctl shape, Color color) override;
  void setTimerEnabled(Ctl timer, bool on) override;
  void setBusy(bool on) override;
  void setHourglass(bool on) override;
  void beep(Tone tone) override;
  void serviceEvents();  // handles the pending window messages once
  using QWidget::setEnabled;

  // The widget or timer of a control (the window itself for Ctl::Form).
  QObject* object(Ctl c) const { return objects_[static_cast<size_t>(c)]; }
  QWidget* widget(Ctl c) const { return qobject_cast<QWidget*>(object(c)); }
  QTimer* timer(Ctl c) const { return qobject_cast<QTimer*>(object(c)); }
  // Fill colour of a shape.
  QColor shapeColor(Ctl shape) const;
  // The text on screen of a control (its caption in the current code page).
  QString displayText(Ctl c) const;

  // Event handlers that are not plain routing.
  void FormShow();      // caption refresh in the current language
  void tmrBusyTimer();  // blink phase of the comm lamp
  void tmrCardTimer();  // tag lamp out
  void btnExitClick();
  void btnEngClick();
  void btnGBClick();
  void btnBIG5Click();

 signals:
  // After a language button has refreshed the captions.
  void languageChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's steps.
  void makeTimers();
  void findControls();
  void keepCaptions();
  void applyLook();
  void routeEvents();
  void FormCreate();
  void chooseLanguage(int index);
  void applyLanguageLook();
  void showCaption(Ctl c);
  // The lamps' states and the message panel's detail, for screen readers.
  void describeForScreenReaders();

  std::unique_ptr<Ui::TfrmModule> ui_;
  SharedState& state_;
  SettingsStore& store_;
  TonePlayer& tones_;
  Controller* controller_ = nullptr;
  QTimer* tmrBusy_;
  QTimer* tmrCard_;
  std::array<QObject*, kCtlCount> objects_{};
  std::array<std::string, kCtlCount> captions_;
  bool formEnabled_ = true;
  bool hourglass_ = false;
  bool closingByExit_ = false;
  bool centred_ = false;
};

}  // namespace kestrin
