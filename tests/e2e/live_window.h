// The real window, offscreen, wired to the real link as the program wires it,
// with a private settings file whose [Ports] group points at simulators.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/frontend.h"
#include "shell/frm_module.h"
#include "core/ini_settings_store.h"
#include "shell/tone.h"
#include "shell/window_fixture.h"

namespace kestrin::testing {

class LiveWindow {
 public:
  explicit LiveWindow(const QByteArray& settings) {
    path_ = dir_.filePath(QStringLiteral("Kestrin_Tools.conf"));
    QFile f(path_);
    if (f.open(QIODevice::WriteOnly)) f.write(settings);
    f.close();
    store = std::make_unique<IniSettingsStore>(path_.toStdString());
    window = std::make_unique<TfrmModule>(state, *store, tones);
    controller = std::make_unique<app::Frontend>(*window, state, *store);
    link = &controller->link();
    window->setController(controller.get());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
  }

  void click(Ctl c) {
    QWidget* w = window->widget(c);
    QVERIFY(w && w->isEnabled());
    QTest::mouseClick(w, Qt::LeftButton);
  }
  std::string caption(Ctl c) const { return window->caption(c); }
  const QString& settingsPath() const { return path_; }
  QByteArray settingsFile() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The window takes input again (its own enabled state: a disabled window
  // drops input through an event filter, QWidget::isEnabled stays true), the
  // cursor is back and no port is held.
  bool windowRestored() const {
    return window->enabled(Ctl::Form) && !QApplication::overrideCursor() && !link->portOpen();
  }

  SharedState state;
  RecordingTones tones;
  std::unique_ptr<IniSettingsStore> store;
  std::unique_ptr<TfrmModule> window;
  std::unique_ptr<app::Frontend> controller;
  link::Link* link = nullptr;

 private:
  QTemporaryDir dir_;
  QString path_;
};

}  // namespace kestrin::testing
