// The main window's three companions (tag list F2, traffic monitor F3, port
// list F4): their data, collected whether or not they are open, the context
// menu and the shortcuts that open them. The main window itself is left as it
// is; only the TAG ID panel's tooltip says how to open the tag list.
#pragma once

#include <QObject>
#include <memory>

#include "core/settings_store.h"
#include "core/state.h"
#include "shell/port_list.h"
#include "shell/tag_list.h"
#include "shell/traffic_monitor.h"

class QMenu;
class QShortcut;

namespace kestrin {

class TfrmModule;

class Companions : public QObject {
  Q_OBJECT
 public:
  enum Which { TagList, Traffic, Ports };

  // `ports` lists the ports for the port list (the system's by default);
  // `clock` stamps the tag reads.
  Companions(TfrmModule& main, SharedState& state, SettingsStore& store, PortLister ports = {},
             WallClock clock = {});
  ~Companions() override;

  // Where the reader side reports tags and traffic.
  TagListener& tags() { return tagModel_; }
  link::TrafficObserver& traffic() { return recorder_; }
  TagListModel& tagModel() { return tagModel_; }
  TrafficModel& trafficModel() { return trafficModel_; }

  void open(Which which);
  // The window, made on first use.
  CompanionWindow& window(Which which);
  TagListWindow& tagList() { return static_cast<TagListWindow&>(window(TagList)); }
  TrafficWindow& trafficMonitor() { return static_cast<TrafficWindow&>(window(Traffic)); }
  PortListWindow& portList() { return static_cast<PortListWindow&>(window(Ports)); }
  // The context menu as last shown (null before).
  QMenu* menu() const { return menu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyLanguage();
  void showMenu(const QPoint& globalPos);

  TfrmModule& main_;
  SharedState& state_;
  SettingsStore& store_;
  PortLister ports_;
  TagListModel tagModel_;
  link::TrafficRecorder recorder_;
  TrafficModel trafficModel_;
  CompanionWindow* windows_[3] = {};
  QShortcut* shortcuts_[3] = {};
  QMenu* menu_ = nullptr;
};

}  // namespace kestrin
