// The tag list (F2): one row per distinct tag read since the list was last
// cleared, fed by exactly the reads the TAG ID panel shows.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/tag_listener.h"
#include "presence/presence.h"
#include "shell/companion_window.h"

class QPushButton;
class QTableView;

namespace kestrin {

// Milliseconds since the Unix epoch; injectable so that tests run in virtual time.
using WallClock = std::function<int64_t()>;

// A read costs two hash look-ups (the list's and the presence engine's) and a
// few counters: nothing is formatted and no view is told until refresh(),
// which the open window calls a few times a second (new tags are inserted at
// once, at the end). The list holds at most kMaxTags tags, as many as the
// engine keeps: a new tag beyond them takes the place of the one not read for
// the longest time, and the tags so dropped are counted.
//
// Each tag is present or gone, as the presence engine decides from the reads:
// a tag leaves when it has not been read for its absence time (absent-after,
// 10 s, or longer when many tags share the field), found at a refresh; a read
// of a gone tag starts a new visit. The dwell is the first to the last read of
// the current visit, or of the last one for a gone tag. A stream the list
// cannot see is no absence: while the port is lost, and from the end of a
// reading until the next one starts (or the next read), no tag leaves.
class TagListModel : public QAbstractTableModel, public TagListener {
  Q_OBJECT
 public:
  enum Column { Tag, Decimal, Reads, FirstSeen, LastSeen, Rate, State, Dwell, ColumnCount };
  static constexpr int64_t kStaleMs = 10000;  // greyed after this long unread, or gone
  static constexpr int kRateSeconds = 10;     // reads per second over this window
  static constexpr int kMaxTags = static_cast<int>(presence::kDefaultMaxTags);

  // `clock` gives the times shown and, when given, the engine's times too (a
  // test's virtual time); by default the engine runs on a monotonic clock, so
  // that a change of the system time changes no dwell and makes no tag leave.
  explicit TagListModel(WallClock clock = {}, int maxTags = kMaxTags, QObject* parent = nullptr);

  void tagRead(const std::string& tagChars) override;
  void portLost(int port, const std::string& why) override;
  void portBack(int port) override;
  void readingEnded(bool portLost) override;
  // Tells refresh() whether a reading runs, so that the list watches the
  // tags again when a new reading starts, before any tag is read.
  void watchReading(std::function<bool()> reading) { reading_ = std::move(reading); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  void setLanguage(int lang);
  void clear();
  // Finds the tags that have left, puts the rows in order again when reads or
  // leaves changed it and repaints the counts, rates, states and greying.
  void refresh();

  // The list as CSV (UTF-8): a header line, then one line per tag in the
  // order shown, times in ISO 8601 (UTC, milliseconds), the state as
  // "present" or "gone" whatever the language, the dwell as h:mm:ss.
  QByteArray csv() const;
  // The given rows as tab-separated text, one line each, as shown.
  QString rowsText(const std::vector<int>& rows) const;
  double rate(int row) const;
  // Tags dropped to keep the list at its bound since it was last cleared.
  uint64_t dropped() const { return dropped_; }

 private:
  struct Entry {
    std::string tag;
    int32_t decimal = 0;
    uint64_t reads = 0;
    int64_t first = 0, last = 0;
    std::array<uint32_t, kRateSeconds> perSecond{};
    std::array<int64_t, kRateSeconds> second{};
    int older = -1, newer = -1;  // neighbours in the order of the last read
    bool present = false;
    int64_t visitFirst = 0, visitLast = 0;  // on the engine's clock
  };
  const Entry& entryAt(int row) const {
    return entries_[static_cast<size_t>(order_[static_cast<size_t>(row)])];
  }
  double rateOf(const Entry& e, int64_t now) const;
  QString cellText(const Entry& e, int column, int64_t now) const;
  void applySort();
  // The order of the last read: a list through the entries, oldest first.
  void unlink(int entry);
  void linkNewest(int entry);
  void dropLongestUnseen();
  void applyEvent(Entry& e, const presence::Event& event);
  // The engine's stream lost while the port is lost or no reading runs.
  void followStream();

  WallClock clock_;
  WallClock engineClock_;
  int maxTags_;
  presence::Engine engine_;
  std::vector<presence::Event> events_;
  std::function<bool()> reading_;
  bool portLost_ = false, readingStopped_ = false;
  std::vector<Entry> entries_;                  // in the order first read
  std::vector<int> order_;                      // row -> entry
  std::unordered_map<std::string, int> index_;  // tag -> entry
  int sortColumn_ = -1;                         // -1: the order first read
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  bool changed_ = false;  // reads since the last refresh
  int lang_ = 0;
  int oldest_ = -1, newest_ = -1;  // entries read longest ago and last
  uint64_t dropped_ = 0;
};

class TagListWindow : public CompanionWindow {
  Q_OBJECT
 public:
  TagListWindow(TagListModel& model, SettingsStore& store, QWidget* parent = nullptr);
  QTableView* table() const { return table_; }
  // Export CSV to `path` (no dialog); false, and a message, when the file
  // could not be written.
  bool exportCsv(const QString& path);
  // Copies the selected rows to the clipboard.
  void copySelection();

 protected:
  void retranslate() override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTitle();
  TagListModel& model_;
  QTableView* table_;
  QPushButton* clear_;
  QPushButton* export_;
  QPushButton* copy_;
  QTimer refresh_;
};

}  // namespace kestrin
