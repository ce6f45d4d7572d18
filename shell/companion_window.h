// What the three companion windows of the main window share: a top-level
// window of its own that remembers its place in a settings group of its own,
// takes the fonts of the language in use and follows the language buttons.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "core/settings_store.h"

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

 private:
  std::string group_;
  SettingsStore& store_;
  QSize defaultSize_;
  int lang_ = 0;
  bool placed_ = false;
};

// The window's forms of the shared texts (text/text.h): bytes as Printable
// and Hex give them, a wall-clock time as the local time of day with
// milliseconds ("10:15:30.123") and in ISO 8601 UTC.
QString EscapedBytes(const std::string& bytes);
QString HexBytes(const std::string& bytes);
QString ClockTime(int64_t wallMs);
QString IsoTime(int64_t wallMs);

}  // namespace kestrin
