// The traffic monitor (F3): one row per exchange, opening and closing of a
// port, from the records the link reports.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "link/traffic_recorder.h"
#include "shell/companion_window.h"

class QCheckBox;
class QPushButton;
class QTableView;

namespace kestrin {

class TrafficModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { Time, Port, SentHex, SentText, ReplyHex, ReplyText, Duration, Outcome, ColumnCount };

  explicit TrafficModel(link::TrafficRecorder& recorder, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Takes the records that came since the last update (none while paused)
  // and lets go of those the recorder no longer keeps.
  void update();
  void setPaused(bool on);
  bool paused() const { return paused_; }
  // Hides the exchanges of tag reading ("A00F").
  void setHidePolls(bool on);
  void clear();
  void setLanguage(int lang);

  const link::TrafficRecord& record(int row) const { return at(rows_[static_cast<size_t>(row)]); }
  QString cellText(int row, int column) const;
  // Every row as one line of tab-separated fields (time in ISO 8601, UTC).
  QByteArray text() const;

 private:
  bool shown(const link::TrafficRecord& r) const;
  void rebuild();
  void dropOverwritten();
  // The record of a sequence number: from the recorder, or while paused from
  // the copy taken at Pause (the ring goes on and overwrites its slots).
  const link::TrafficRecord& at(uint64_t seq) const {
    return paused_ ? frozen_[static_cast<size_t>(seq - frozenFirst_)] : recorder_.at(seq);
  }

  link::TrafficRecorder& recorder_;
  std::vector<uint64_t> rows_;  // sequence numbers shown
  uint64_t taken_ = 0;          // records up to here have been looked at
  std::vector<link::TrafficRecord> frozen_;  // while paused: [frozenFirst_, taken_)
  uint64_t frozenFirst_ = 0;
  bool paused_ = false;
  bool hidePolls_ = false;
  int lang_ = 0;
};

class TrafficWindow : public CompanionWindow {
  Q_OBJECT
 public:
  TrafficWindow(TrafficModel& model, SettingsStore& store, QWidget* parent = nullptr);
  QTableView* table() const { return table_; }
  // Save as... to `path` (no dialog); false, and a message, when the file
  // could not be written.
  bool saveText(const QString& path);

 protected:
  void retranslate() override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void update();
  void updateTitle();
  TrafficModel& model_;
  QTableView* table_;
  QPushButton* pause_;
  QPushButton* clear_;
  QPushButton* save_;
  QCheckBox* hidePolls_;
  QTimer refresh_;
};

}  // namespace kestrin
