// What the three companion windows of the main window share: a top-level
// window of its own that remembers its place in a settings group of its own,
// takes the fonts of the language in use and follows the language buttons.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "core/settings_store.h"

class QFileDialog;

namespace kestrin {

class CompanionWindow : public QWidget {
  Q_OBJECT
 public:
  // `group` names the settings group of its place ("TagListWindow").
  CompanionWindow(std::string group, SettingsStore& store, QSize defaultSize, QWidget* parent = nullptr);

  // Shows it where it stood last time (or beside `anchor` the first time),
  // raises it and gives it the focus.
  void open(const QWidget* anchor = nullptr);
  // Texts and fonts in language `lang` (0, 1 or 2), at once.
  void setLanguage(int lang);
  int language() const { return lang_; }
  // Writes its place into its settings group, when it has been shown.
  void savePlace();

 protected:
  virtual void retranslate() = 0;
  void hideEvent(QHideEvent* event) override;
  // Asks where to save without waiting for the answer: the dialog is not
  // modal and runs no event loop of its own, so a tag reading that runs in
  // its click handler goes on polling, and Cancel Read TAG stays clickable,
  // while it is open. `chosen` runs with the path once one is picked.
  void askSavePath(const QString& title, const QString& suggested, const QString& filter,
                   std::function<void(const QString&)> chosen);
  // Makes that dialog once the event loop is idle again (called when the
  // window is shown): making it takes longer than the pause between two
  // polls, and a dialog made ahead shows without a gap in the polling.
  void prepareSaveDialog();
  // Writes `bytes` to `path` whole or not at all: a file already there is
  // replaced only by a complete new one. A failure is shown with the
  // system's reason, again without a modal loop. True when written.
  bool writeFile(const QString& path, const QByteArray& bytes);

 private:
  QFileDialog* saveDialog();
  std::string group_;
  SettingsStore& store_;
  QSize defaultSize_;
  int lang_ = 0;
  bool placed_ = false;
  QFileDialog* saveDialog_ = nullptr;  // kept for the next use
  QMetaObject::Connection chosen_;
};

// The window's forms of the shared texts (text/text.h): bytes as Printable
// and Hex give them, a wall-clock time as the local time of day with
// milliseconds ("10:15:30.123") and in ISO 8601 UTC.
QString EscapedBytes(const std::string& bytes);
QString HexBytes(const std::string& bytes);
QString ClockTime(int64_t wallMs);
QString IsoTime(int64_t wallMs);

}  // namespace kestrin
