// The port list (F4): every port number of the port map with what the system
// knows of its device and whether it opens now; the same details as the
// command line's `ports`.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <functional>
#include <vector>

#include "link/port_details.h"
#include "shell/companion_window.h"

class QFileSystemWatcher;
class QPushButton;
class QTableView;

namespace kestrin {

using PortLister = std::function<std::vector<link::PortDetails>()>;

class PortListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Port, Device, State, Reader, Description, Manufacturer, UsbId, Serial, ById, ColumnCount };

  explicit PortListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // `readerPort`: where the last scan found the reader (0: nowhere yet).
  void setPorts(std::vector<link::PortDetails> ports, int readerPort);
  void setLanguage(int lang);
  QString cellText(int row, int column) const;

 private:
  std::vector<link::PortDetails> ports_;
  int readerPort_ = 0;
  int lang_ = 0;
};

class PortListWindow : public CompanionWindow {
  Q_OBJECT
 public:
  // `lister` gives the ports now; `readerPort` where the last scan found the reader.
  PortListWindow(PortLister lister, std::function<int()> readerPort, SettingsStore& store,
                 QWidget* parent = nullptr);
  PortListModel& model() { return model_; }
  QTableView* table() const { return table_; }
  void refresh();

 protected:
  void retranslate() override;
  void showEvent(QShowEvent* event) override;

 private:
  void updateTitle();
  PortLister lister_;
  std::function<int()> readerPort_;
  PortListModel model_;
  QTableView* table_;
  QPushButton* refresh_;
  QFileSystemWatcher* watcher_;
  QTimer settle_;  // a plugged device comes with a burst of changes
};

}  // namespace kestrin
