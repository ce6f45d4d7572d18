/*
 * Keeps one table row per distinct tag read and shows the rows in a window. Each read updates an
 * entry in entries_, which stays in first-read order, and moves it in a doubly linked list kept in
 * last-read order from oldest_ to newest_; order_ maps rows to entries and index_ maps tags to
 * entries. The read also feeds the presence engine, and the port and reading notifications switch
 * the engine's stream between lost and back. refresh() advances the engine so it reports
 * departures, re-sorts when needed and repaints every cell. The window drives refresh() from a 500
 * ms timer only while it is shown, and offers clear, CSV export and copy.
 */
#include "shell/tag_list.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "i18n/companion_texts.h"
#include "link/frame.h"
#include "text/text.h"

namespace kestrin {

namespace {

// Milliseconds on the steady clock; its epoch is arbitrary, so these values only make sense as
// differences, which is all the engine's visit times are used for.
int64_t SteadyMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The engine gets the list's bound; every other option keeps its default.
presence::Options EngineOptions(int maxTags) {
  presence::Options o;
  o.maxTags = static_cast<size_t>(maxTags);
  return o;
}

// Whole seconds as h:mm:ss; the hours grow past 99 as they must.
QString DwellText(int64_t ms) {
  // Negative spans count as zero; e.g. 3 725 000 ms is 3725 s, which is shown as 1:02:05.
  const int64_t s = std::max<int64_t>(0, ms) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return QString::fromLatin1(text);
}

}  // namespace

// A given clock drives both the shown times and the engine; without one, shown times come from
// WallMsNow and the engine from the steady clock. clock_ must stay declared before engineClock_,
// because the first copies `clock` and the second moves it. A maxTags below 1 is raised to 1
// before the engine is built with it.
TagListModel::TagListModel(WallClock clock, int maxTags, QObject* parent)
    : QAbstractTableModel(parent),
      clock_(clock ? clock : WallClock(WallMsNow)),
      engineClock_(clock ? std::move(clock) : WallClock(SteadyMsNow)),
      maxTags_(std::max(1, maxTags)),
      engine_(EngineOptions(maxTags_)) {}

// Takes an entry out of the last-read list: its older neighbour, or oldest_ when it has none, now
// points to its newer one and the other way round; the entry is left with no links.
void TagListModel::unlink(int entry) {
  Entry& e = entries_[static_cast<size_t>(entry)];
  (e.older >= 0 ? entries_[static_cast<size_t>(e.older)].newer : oldest_) = e.newer;
  (e.newer >= 0 ? entries_[static_cast<size_t>(e.newer)].older : newest_) = e.older;
  e.older = e.newer = -1;
}

// Appends an unlinked entry at the newest end; on an empty list it becomes oldest_ as well.
void TagListModel::linkNewest(int entry) {
  Entry& e = entries_[static_cast<size_t>(entry)];
  e.older = newest_;
  e.newer = -1;
  (newest_ >= 0 ? entries_[static_cast<size_t>(newest_)].newer : oldest_) = entry;
  newest_ = entry;
}

// Drops the tag read longest ago, which is oldest_, and is only called when the list is full, so
// oldest_ names a real entry. entries_ stays dense because the last entry moves into the freed
// slot, and its neighbours, index_ and order_ are then pointed at the new slot number.
void TagListModel::dropLongestUnseen() {
  const int victim = oldest_;
  // Linear search, because once the rows are sorted their order is not the entries' order.
  const auto rowOf = [this](int entry) {
    return static_cast<int>(std::find(order_.begin(), order_.end(), entry) - order_.begin());
  };
  const int row = rowOf(victim);
  beginRemoveRows({}, row, row);
  order_.erase(order_.begin() + row);
  unlink(victim);
  // The engine forgets the tag as well, so its tags stay the list's tags.
  engine_.forget(entries_[static_cast<size_t>(victim)].tag);
  index_.erase(entries_[static_cast<size_t>(victim)].tag);
  // The last entry moves into the freed slot; its row stays where it is.
  const int last = static_cast<int>(entries_.size()) - 1;
  // Example: with entries 0 to 3 and victim 1, entry 3 moves to slot 1, its neighbours and index_
  // now name 1, and the row that held 3 holds 1; slot 3 is then popped.
  if (victim != last) {
    Entry& moved = entries_[static_cast<size_t>(victim)];
    moved = std::move(entries_[static_cast<size_t>(last)]);
    (moved.older >= 0 ? entries_[static_cast<size_t>(moved.older)].newer : oldest_) = victim;
    (moved.newer >= 0 ? entries_[static_cast<size_t>(moved.newer)].older : newest_) = victim;
    index_[moved.tag] = victim;
    // The victim's row is already erased, so rowOf(last) finds the row of the moved entry.
    order_[static_cast<size_t>(rowOf(last))] = victim;
  }
  entries_.pop_back();
  ++dropped_;
  endRemoveRows();
}

// A new tag is appended at once as the last row, after the longest-unread tag is dropped when the
// list is full; a known tag only moves to the newest end of the last-read list. The engine then
// sees the read, its events set the state and the visit, and the counters advance; views hear
// nothing more until refresh().
void TagListModel::tagRead(const std::string& tagChars) {
  const int64_t now = clock_();
  auto it = index_.find(tagChars);
  if (it == index_.end()) {
    // Dropping first makes entries_.size() below the number of the free slot.
    if (static_cast<int>(entries_.size()) >= maxTags_) dropLongestUnseen();
    const int entry = static_cast<int>(entries_.size());
    const int row = static_cast<int>(order_.size());
    beginInsertRows({}, row, row);
    Entry e;
    e.tag = tagChars;
    e.decimal = link::HexToInt(tagChars);
    e.first = now;
    entries_.push_back(std::move(e));
    order_.push_back(entry);
    it = index_.emplace(tagChars, entry).first;
    linkNewest(entry);
    endInsertRows();
  } else if (it->second != newest_) {
    unlink(it->second);
    linkNewest(it->second);
  }
  Entry& e = entries_[static_cast<size_t>(it->second)];
  // A read is the stream back, however it was lost.
  portLost_ = readingStopped_ = false;
  // The engine has its own clock, which differs from clock_ unless a test clock was given.
  const int64_t at = engineClock_();
  engine_.read(tagChars, at, &events_);
  for (const presence::Event& event : events_) applyEvent(e, event);
  events_.clear();
  // While the tag is present, this read is the visit's last, so the dwell grows with each read.
  if (e.present) e.visitLast = at;
  ++e.reads;
  e.last = now;
  const int64_t second = now / 1000;
  // A ring with one slot per second of the rate window, chosen by the second modulo kRateSeconds;
  // the double modulo keeps the slot in 0..9 for negative times too. E.g. second 1234 uses slot 4,
  // and if slot 4 last held second 1224 its count restarts at 0.
  const size_t slot = static_cast<size_t>(((second % kRateSeconds) + kRateSeconds) % kRateSeconds);
  if (e.second[slot] != second) {
    e.second[slot] = second;
    e.perSecond[slot] = 0;
  }
  ++e.perSecond[slot];
  // Makes the next refresh() re-sort.
  changed_ = true;
}

// Arrive marks the tag present and any other kind gone; the visit bounds come from the event in
// both cases.
void TagListModel::applyEvent(Entry& e, const presence::Event& event) {
  e.present = event.kind == presence::Event::Kind::Arrive;
  e.visitFirst = event.visit.first;
  e.visitLast = event.visit.last;
}

// While the port is lost, the engine is told the stream is lost.
void TagListModel::portLost(int, const std::string&) {
  portLost_ = true;
  followStream();
}

void TagListModel::portBack(int) {
  portLost_ = false;
  followStream();
}

// The stream stays lost until the next read, or until refresh() sees that a new reading runs.
void TagListModel::readingEnded(bool) {
  readingStopped_ = true;
  followStream();
}

// Either flag keeps the stream lost, and it is back only when both are clear; the time given is on
// the engine clock.
void TagListModel::followStream() {
  if (portLost_ || readingStopped_)
    engine_.streamLost(engineClock_());
  else
    engine_.streamBack(engineClock_());
}

// Adds up the slots whose second lies in (now − 10 s, now], so counts left from an earlier lap of
// the ring are left out, then divides by the window; e.g. 25 reads in the last ten seconds give
// 2.5.
double TagListModel::rateOf(const Entry& e, int64_t now) const {
  const int64_t second = now / 1000;
  uint64_t reads = 0;
  for (size_t i = 0; i < e.second.size(); ++i)
    if (e.perSecond[i] && e.second[i] > second - kRateSeconds && e.second[i] <= second)
      reads += e.perSecond[i];
  return static_cast<double>(reads) / kRateSeconds;
}

double TagListModel::rate(int row) const { return rateOf(entryAt(row), clock_()); }

// A flat table: a valid parent has no children.
int TagListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int TagListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// The text of one cell, used by the view, the CSV and the clipboard; `now` is passed in so that
// one export or copy uses a single instant for every rate.
QString TagListModel::cellText(const Entry& e, int column, int64_t now) const {
  switch (column) {
    case Tag: return EscapedBytes(e.tag);
    case Decimal: {
      char number[16];
      // Padded to ten digits, e.g. 255 becomes 0000000255; the buffer also has room for a minus
      // sign.
      std::snprintf(number, sizeof number, "%010d", e.decimal);
      return QString::fromLatin1(number);
    }
    case Reads: return QString::number(e.reads);
    case FirstSeen: return ClockTime(e.first);
    case LastSeen: return ClockTime(e.last);
    case Rate: return QString::number(rateOf(e, now), 'f', 1);
    case State: return Text(e.present ? Tx::Present : Tx::Gone, lang_);
    // Both bounds are on the engine's clock, so only their difference is shown.
    case Dwell: return DwellText(e.visitLast - e.visitFirst);
    default: return {};
  }
}

QVariant TagListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end give an empty value.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Entry& e = entryAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return cellText(e, index.column(), clock_());
    case Qt::ForegroundRole:
      // Grey when the tag is gone or has been unread for kStaleMs; the test uses the current time,
      // so the repaint in each refresh() greys rows as time passes.
      if (!e.present || clock_() - e.last >= kStaleMs) return QColor(Qt::gray);
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == Tag) return int(Qt::AlignLeft | Qt::AlignVCenter);
      return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole:
      if (index.column() == Tag || index.column() == Decimal) {
        // Tag and decimal text in a fixed-pitch font so the characters line up; the style hint
        // lets Qt fall back to another monospace family when this one is missing.
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(12);
        return mono;
      }
      return {};
    default: return {};
  }
}

QVariant TagListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only the horizontal header's display and accessible texts; the static_assert keeps the table
  // of texts in step with Column.
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
  static constexpr Tx kHeaders[] = {Tx::ColTag,      Tx::ColDecimal, Tx::ColReads,       Tx::ColFirstSeen,
                                    Tx::ColLastSeen, Tx::ColRate,    Tx::ColVisitState, Tx::ColDwell};
  static_assert(std::size(kHeaders) == ColumnCount);
  if (section < 0 || section >= ColumnCount) return {};
  return Text(kHeaders[section], lang_);
}

// The column and order are stored so that refresh() can apply the same sort again as the values
// change.
void TagListModel::sort(int column, Qt::SortOrder order) {
  sortColumn_ = column;
  sortOrder_ = order;
  applySort();
}

// Re-orders order_ by the sort column and keeps persistent indexes, such as the view's selection
// and current cell, on their entries: the entry of each one is noted before the sort and its new
// row looked up after. With sortColumn_ at -1 the rows stay in first-read order.
void TagListModel::applySort() {
  if (sortColumn_ < 0 || sortColumn_ >= ColumnCount) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<int> entryOf;
  entryOf.reserve(static_cast<size_t>(before.size()));
  for (const QModelIndex& i : before) entryOf.push_back(order_[static_cast<size_t>(i.row())]);

  const int column = sortColumn_;
  // Rates once for this sort, not in every comparison.
  std::vector<double> rates;
  // Indexed by entry rather than row, because the comparator is given entry numbers.
  if (column == Rate) {
    const int64_t now = clock_();
    rates.reserve(entries_.size());
    for (const Entry& e : entries_) rates.push_back(rateOf(e, now));
  }
  auto less = [&](int a, int b) {
    const Entry& x = entries_[static_cast<size_t>(a)];
    const Entry& y = entries_[static_cast<size_t>(b)];
    switch (column) {
      case Tag: return x.tag < y.tag;
      case Decimal: return x.decimal < y.decimal;
      case Reads: return x.reads < y.reads;
      case FirstSeen: return x.first < y.first;
      case LastSeen: return x.last < y.last;
      case Rate: return rates[static_cast<size_t>(a)] < rates[static_cast<size_t>(b)];
      // Compared in reverse, so an ascending sort puts present tags first.
      case State: return x.present > y.present;  // present first
      case Dwell: return x.visitLast - x.visitFirst < y.visitLast - y.visitFirst;
      default: return a < b;
    }
  };
  // stable_sort keeps tied rows in their previous order, so they do not swap between refreshes;
  // the descending sort swaps the arguments instead of reversing the result, which keeps that
  // stability.
  if (sortOrder_ == Qt::AscendingOrder)
    std::stable_sort(order_.begin(), order_.end(), less);
  else
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return less(b, a); });

  if (!before.isEmpty()) {
    // The inverse of order_: entry to row.
    std::vector<int> rowOf(entries_.size());
    for (size_t r = 0; r < order_.size(); ++r) rowOf[static_cast<size_t>(order_[r])] = static_cast<int>(r);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
      after << index(rowOf[static_cast<size_t>(entryOf[static_cast<size_t>(i)])], before[i].column());
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Headers are redrawn at once; the State column's text follows at the next refresh().
void TagListModel::setLanguage(int lang) {
  lang_ = lang;
  emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// Empties the list, resets the dropped count and rebuilds the engine with the same bound. If the
// stream is lost at this moment, followStream() passes that on to the new engine.
void TagListModel::clear() {
  beginResetModel();
  entries_.clear();
  order_.clear();
  index_.clear();
  changed_ = false;
  oldest_ = newest_ = -1;
  dropped_ = 0;
  engine_ = presence::Engine(EngineOptions(maxTags_));
  events_.clear();
  if (portLost_ || readingStopped_) followStream();
  endResetModel();
}

// When a reading was stopped but reading_ reports one running again, the stream is back before any
// read. The engine is then advanced to now and its events mark the tags that left. The rows are
// re-sorted when something changed, or always when sorted by rate, since rates move with time
// alone, and finally every cell is repainted.
void TagListModel::refresh() {
  if (readingStopped_ && reading_ && reading_()) {
    readingStopped_ = false;
    followStream();
  }
  engine_.advance(engineClock_(), &events_);
  for (const presence::Event& event : events_) {
    const auto it = index_.find(event.visit.tag);
    // Events for tags no longer in the list are skipped.
    if (it == index_.end()) continue;
    applyEvent(entries_[static_cast<size_t>(it->second)], event);
    changed_ = true;
  }
  events_.clear();
  // Rates and greying change with time alone: every refresh repaints.
  if (changed_ || sortColumn_ == Rate) applySort();
  changed_ = false;
  if (!order_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// A single `now` serves the whole export; the tag goes through Printable and CsvField, and times
// use IsoTime rather than the ClockTime shown in the table.
QByteArray TagListModel::csv() const {
  QString out = QStringLiteral("tag,decimal,reads,first_seen,last_seen,reads_per_second,state,dwell\n");
  const int64_t now = clock_();
  for (int row = 0; row < rowCount(); ++row) {
    const Entry& e = entryAt(row);
    out += QString::fromLatin1(CsvField(Printable(e.tag))) + QLatin1Char(',') + cellText(e, Decimal, now) + QLatin1Char(',') +
           QString::number(e.reads) + QLatin1Char(',') + IsoTime(e.first) + QLatin1Char(',') +
           IsoTime(e.last) + QLatin1Char(',') + cellText(e, Rate, now) + QLatin1Char(',') +
           (e.present ? QLatin1String("present") : QLatin1String("gone")) + QLatin1Char(',') +
           cellText(e, Dwell, now) + QLatin1Char('\n');
  }
  return out.toUtf8();
}

// Rows out of range are skipped; the cells are joined by tabs in Column order, with one `now` for
// every rate.
QString TagListModel::rowsText(const std::vector<int>& rows) const {
  QString out;
  const int64_t now = clock_();
  for (int row : rows) {
    if (row < 0 || row >= rowCount()) continue;
    QStringList cells;
    for (int c = 0; c < ColumnCount; ++c) cells << cellText(entryAt(row), c, now);
    out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  }
  return out;
}

// ---- The window ---------------------------------------------------------------

TagListWindow::TagListWindow(TagListModel& model, SettingsStore& store, QWidget* parent)
    : CompanionWindow("TagListWindow", store, QSize(840, 380), parent), model_(model) {
  // The model belongs to the caller and must outlive the window; the table's header sorting goes
  // through the model's sort().
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("tagTable"));
  table_->setModel(&model_);
  table_->setSortingEnabled(true);
  // Section -1 shows no indicator, and sort(-1) keeps the rows in first-read order.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  // Widths for the first seven columns; the last one, Dwell, stretches.
  const int widths[] = {90, 100, 80, 110, 110, 110, 80};
  for (int c = 0; c < int(std::size(widths)); ++c) table_->setColumnWidth(c, widths[c]);

  clear_ = new QPushButton(this);
  clear_->setObjectName(QStringLiteral("btnClear"));
  export_ = new QPushButton(this);
  export_->setObjectName(QStringLiteral("btnExportCsv"));
  copy_ = new QPushButton(this);
  copy_->setObjectName(QStringLiteral("btnCopy"));
  // The platform's Copy key sequence presses the copy button.
  copy_->setShortcut(QKeySequence::Copy);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(clear_);
  buttons->addWidget(export_);
  buttons->addWidget(copy_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(table_, 1);

  connect(clear_, &QPushButton::clicked, &model_, &TagListModel::clear);
  connect(export_, &QPushButton::clicked, this, [this] {
    // The path chosen in the save dialog goes to exportCsv().
    askSavePath(export_->text(), QStringLiteral("tags.csv"), QStringLiteral("CSV (*.csv)"),
                [this](const QString& path) { exportCsv(path); });
  });
  connect(copy_, &QPushButton::clicked, this, &TagListWindow::copySelection);
  // The title's counts of rows and dropped tags follow inserts, drops and clears.
  connect(&model_, &QAbstractItemModel::rowsInserted, this, &TagListWindow::updateTitle);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, &TagListWindow::updateTitle);
  connect(&model_, &QAbstractItemModel::modelReset, this, &TagListWindow::updateTitle);
  // Refreshes every half second, but only while the window is shown.
  refresh_.setInterval(500);
  connect(&refresh_, &QTimer::timeout, &model_, &TagListModel::refresh);
  setLanguage(0);
}

bool TagListWindow::exportCsv(const QString& path) { return writeFile(path, model_.csv()); }

void TagListWindow::copySelection() {
  std::vector<int> rows;
  for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows.push_back(i.row());
  // Sorted so that the copied lines follow the table's order rather than the order of selection;
  // the clipboard is left alone when no row is selected.
  std::sort(rows.begin(), rows.end());
  if (!rows.empty()) QApplication::clipboard()->setText(model_.rowsText(rows));
}

void TagListWindow::retranslate() {
  model_.setLanguage(language());
  clear_->setText(Text(Tx::Clear, language()));
  export_->setText(Text(Tx::ExportCsv, language()));
  copy_->setText(Text(Tx::Copy, language()));
  table_->setAccessibleName(Text(Tx::TagTableName, language()));
  updateTitle();
}

void TagListWindow::updateTitle() {
  // The dropped count appears in the title only once a tag has been dropped.
  if (model_.dropped() == 0)
    setWindowTitle(Text(Tx::TagTitle, language()).arg(model_.rowCount()));
  else
    setWindowTitle(Text(Tx::TagTitleDropped, language()).arg(model_.rowCount()).arg(model_.dropped()));
}

void TagListWindow::showEvent(QShowEvent* event) {
  CompanionWindow::showEvent(event);
  prepareSaveDialog();
  // One refresh straight away so the table is current when shown, then one at every timer tick.
  model_.refresh();
  refresh_.start();
}

void TagListWindow::hideEvent(QHideEvent* event) {
  // While the window is hidden, reads still reach the model, and the next show brings the rows up
  // to date.
  refresh_.stop();
  CompanionWindow::hideEvent(event);
}

}  // namespace kestrin
