// The real window, offscreen, wired to the real link as the program wires it,
// with a private settings file whose [Ports] group points at simulators.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "link/link.h"
#include "link/qt_clock.h"
#include "link/qt_port.h"
#include "radio/controller.h"
#include "shell/frm_module.h"
#include "shell/ini_settings_store.h"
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
    map = std::make_unique<link::SystemPortMap>([this] { return store->LoadPorts(); });
    link = std::make_unique<link::Link>(port, *map, clock, hook);
    controller = std::make_unique<radio::ReaderController>(reader::Context{*link, *window, state, *store});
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
  QByteArray settingsFile() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool windowRestored() const {
    return window->isEnabled() && !QApplication::overrideCursor();
  }

  SharedState state;
  RecordingTones tones;
  std::unique_ptr<IniSettingsStore> store;
  std::unique_ptr<TfrmModule> window;
  link::QtPort port;
  std::unique_ptr<link::SystemPortMap> map;
  link::EventLoopClock clock;
  link::ProcessEventsHook hook;
  std::unique_ptr<link::Link> link;
  std::unique_ptr<radio::ReaderController> controller;

 private:
  QTemporaryDir dir_;
  QString path_;
};

}  // namespace kestrin::testing
