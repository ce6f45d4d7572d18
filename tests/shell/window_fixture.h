// A main window on a private settings file, with a tone player and a
// controller that record what reaches them.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "shell/frm_module.h"
#include "core/ini_settings_store.h"
#include "shell/tone.h"

namespace kestrin::testing {

// Keeps every tone passed to play(), in call order, instead of sounding it.
struct RecordingTones : TonePlayer {
  std::vector<Tone> played;
  void play(Tone tone) override { played.push_back(tone); }
};

// Records each button click and bar change the window reports, in order, so tests can compare them
// with expected Ctl lists.
struct RecordingController : Controller {
  std::vector<Ctl> clicks;
  std::vector<Ctl> changes;
  void click(Ctl button) override { clicks.push_back(button); }
  void changed(Ctl bar) override { changes.push_back(bar); }
};

class WindowFixture {
 public:
  // Writes the given bytes before the store is created, so the store reads them. With no bytes, no
  // file is written and the store starts without one.
  explicit WindowFixture(const QByteArray& settings = {}) {
    path_ = dir_.filePath(QStringLiteral("Kestrin_Tools.conf"));
    if (!settings.isEmpty()) {
      QFile f(path_);
      if (f.open(QIODevice::WriteOnly)) f.write(settings);
    }
    // The store is created before the window, which takes it by reference. window is declared last
    // of the public members, so it is destroyed before the store, tones, controller and state it
    // uses.
    store = std::make_unique<IniSettingsStore>(path_.toStdString());
    window = std::make_unique<TfrmModule>(state, *store, tones);
    window->setController(&controller);
  }

  // Returns the file's current bytes, or an empty array when it cannot be opened, as when nothing
  // was ever written.
  QByteArray settingsFile() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Looks up a descendant of the window by object name, cast to T. It yields nullptr when there is
  // no such object or it is of another type.
  template <typename T = QWidget>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }

  SharedState state;
  RecordingTones tones;
  RecordingController controller;
  std::unique_ptr<IniSettingsStore> store;
  std::unique_ptr<TfrmModule> window;

 private:
  QTemporaryDir dir_;
  QString path_;
};

}  // namespace kestrin::testing
