/*
 * Turns the link's ring of traffic records into a Qt table and shows it in a companion window.
 * TrafficModel keeps only sequence numbers in rows_ and looks each one up through at(). Each
 * refresh therefore first drops the numbers the ring has overwritten, then appends the records
 * from taken_ up to the recorder's next number. Pausing copies the shown records into frozen_, so
 * the table stays fixed while the ring moves on, and resuming hands the rows back to the recorder.
 * TrafficWindow polls the model every 200 ms while it is visible, stays at the bottom if the view
 * was there, and shows the row count in its title.
 */
#include "shell/traffic_monitor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "i18n/companion_texts.h"

namespace kestrin {

using link::TrafficRecord;

namespace {

// The frame of a tag poll: TAB "A00F" two checksum characters CR.
bool IsTagPoll(const TrafficRecord& r) {
  // The poll frame is exactly 8 bytes: TAB, the four command characters, two checksum characters
  // and CR. compare checks bytes 1 to 4 against "A00F", so other commands of the same length do
  // not match.
  return r.kind == TrafficRecord::Exchange && r.sent.size() == 8 && r.sent.compare(1, 4, "A00F") == 0;
}

Tx EndingText(TrafficRecord::Ending o) {
  switch (o) {
    case TrafficRecord::Ok: return Tx::OutcomeOk;
    case TrafficRecord::Timeout: return Tx::OutcomeTimeout;
    case TrafficRecord::Checksum: return Tx::OutcomeChecksum;
    case TrafficRecord::Incomplete: return Tx::OutcomeIncomplete;
    case TrafficRecord::NotSent: return Tx::OutcomeNotSent;
    case TrafficRecord::Lost: return Tx::OutcomeLost;
  }
  // A value outside the listed endings gets the not-sent text rather than leaving the function
  // without a return value.
  return Tx::OutcomeNotSent;
}

}  // namespace

TrafficModel::TrafficModel(link::TrafficRecorder& recorder, QObject* parent)
    : QAbstractTableModel(parent), recorder_(recorder) {}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// With the filter off every record is shown. With it on, only tag-poll exchanges are left out, so
// openings, closings and other exchanges always stay.
bool TrafficModel::shown(const TrafficRecord& r) const { return !(hidePolls_ && IsTagPoll(r)); }

QString TrafficModel::cellText(int row, int column) const {
  const TrafficRecord& r = record(row);
  const bool exchange = r.kind == TrafficRecord::Exchange;
  switch (column) {
    case Time: return ClockTime(r.wallMs);
    // A numbered port shows as COM plus its number. A port without a number (0 or less) shows its
    // escaped device name instead.
    case Port: return r.port > 0 ? QStringLiteral("COM%1").arg(r.port) : EscapedBytes(r.device);
    case SentHex: return exchange ? HexBytes(r.sent) : QString();
    case SentText:
      // An opening names its serial parameters.
      return EscapedBytes(r.sent);
    case ReplyHex: return exchange ? HexBytes(r.received) : QString();
    case ReplyText: return exchange ? EscapedBytes(r.received) : QString();
    case Outcome:
      switch (r.kind) {
        case TrafficRecord::Exchange: return Text(EndingText(r.ending), lang_);
        case TrafficRecord::Open: return Text(Tx::Opened, lang_);
        case TrafficRecord::OpenFailed:
          // A number the port map gives no device for comes without the system's words.
          return Text(Tx::OpenFailed, lang_)
              .arg(r.reason.empty() && r.device.empty() ? Text(Tx::NoDevice, lang_) : EscapedBytes(r.reason));
        case TrafficRecord::Close:
          // A close whose ending is Lost gets its own text, so a line that went away can be told
          // apart from an ordinary close.
          return Text(r.ending == TrafficRecord::Lost ? Tx::ClosedLost : Tx::Closed, lang_);
      }
      return {};
    case Duration: return exchange ? QString::number(r.durationMs) : QString();
    default: return {};
  }
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  // The row check keeps record() from indexing past rows_ when a view asks for an index after the
  // rows have shrunk.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: return cellText(index.row(), index.column());
    case Qt::ForegroundRole: {
      const TrafficRecord& r = record(index.row());
      // Red marks a failed exchange (any ending but Ok) or a failed opening. Only the Outcome cell
      // is coloured, and every other cell keeps the default colour.
      const bool bad = (r.kind == TrafficRecord::Exchange && r.ending != TrafficRecord::Ok) ||
                       r.kind == TrafficRecord::OpenFailed;
      if (bad && index.column() == Outcome) return QColor(180, 0, 0);
      return {};
    }
    case Qt::FontRole:
      // SentHex to ReplyText are the four byte columns. A fixed-width font keeps the hex pairs
      // lined up from row to row.
      if (index.column() >= SentHex && index.column() <= ReplyText) {
        QFont mono(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(12);
        return mono;
      }
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == Duration) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default: return {};
  }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
  // kHeaders follows the Column enum order, so section indexes it directly. The range check below
  // keeps section inside the array.
  static constexpr Tx kHeaders[] = {Tx::ColTime,     Tx::ColPort,      Tx::ColSentHex,  Tx::ColSentText,
                                    Tx::ColReplyHex, Tx::ColReplyText, Tx::ColDuration, Tx::ColOutcome};
  if (section < 0 || section >= ColumnCount) return {};
  return Text(kHeaders[section], lang_);
}

// rows_ is ascending, so lower_bound finds the first sequence number the ring still holds, and
// everything before it goes in one removal. For example, rows {5,7,9,12} with first() 9 remove
// rows 0 and 1.
void TrafficModel::dropOverwritten() {
  const uint64_t first = recorder_.first();
  const auto gone = std::lower_bound(rows_.begin(), rows_.end(), first) - rows_.begin();
  if (gone > 0) {
    beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + gone);
    endRemoveRows();
  }
}

void TrafficModel::update() {
  if (paused_) return;
  // Rows whose records the ring has overwritten go first.
  dropOverwritten();
  const uint64_t first = recorder_.first();
  std::vector<uint64_t> fresh;
  // Starting at max(taken_, first) skips records that were overwritten before they were ever
  // looked at. taken_ moves to next() even when the filter rejected every new record, so those
  // records are not examined again.
  for (uint64_t s = std::max(taken_, first); s < recorder_.next(); ++s)
    if (shown(recorder_.at(s))) fresh.push_back(s);
  taken_ = recorder_.next();
  if (fresh.empty()) return;
  // New rows only ever go to the end, so one insert signal covers them all.
  const int at = rowCount();
  beginInsertRows({}, at, at + static_cast<int>(fresh.size()) - 1);
  rows_.insert(rows_.end(), fresh.begin(), fresh.end());
  endInsertRows();
}

void TrafficModel::setPaused(bool on) {
  if (on == paused_) return;
  if (on) {
    // Exactly the rows shown now stay, whatever the ring overwrites meanwhile
    // (those it overwrote since the last update cannot).
    dropOverwritten();
    // dropOverwritten runs while paused_ is still false, so it checks against the live ring. min
    // keeps the copy empty when the ring has already passed taken_. For example, with taken_ 40
    // and first() 50, frozenFirst_ is 40 and nothing is copied, and rows_ has already been
    // emptied.
    frozenFirst_ = std::min(recorder_.first(), taken_);
    frozen_.clear();
    frozen_.reserve(static_cast<size_t>(taken_ - frozenFirst_));
    for (uint64_t s = frozenFirst_; s < taken_; ++s) frozen_.push_back(recorder_.at(s));
    paused_ = true;
  } else {
    // The frozen rows go over to the recorder's records, which are the same
    // as long as the ring still holds them; update() lets go of the others.
    paused_ = false;
    frozen_ = {};
    // update() returns at once while paused, so paused_ must already be false here. The update
    // then drops rows the ring overwrote during the pause and appends the records that came
    // meanwhile.
    update();
  }
}

void TrafficModel::setHidePolls(bool on) {
  hidePolls_ = on;
  // The filter is applied again to every held record up to taken_. Turning it off brings back
  // hidden polls, but only those the ring still holds, or the frozen copy holds while paused.
  rebuild();
}

void TrafficModel::rebuild() {
  beginResetModel();
  rows_.clear();
  // While paused the range comes from frozen_ through at(). Otherwise it comes from the ring,
  // whose first record may lie past taken_, which leaves the table empty.
  for (uint64_t s = paused_ ? frozenFirst_ : recorder_.first(); s < taken_; ++s)
    if (shown(at(s))) rows_.push_back(s);
  endResetModel();
}

void TrafficModel::clear() {
  recorder_.clear();
  // taken_ and frozenFirst_ both jump to the recorder's next number, so rebuild finds an empty
  // range whether or not the model is paused. Later updates start with the records that arrive
  // after the clear.
  taken_ = recorder_.next();
  frozenFirst_ = taken_;
  frozen_.clear();
  rebuild();
}

void TrafficModel::setLanguage(int lang) {
  lang_ = lang;
  // Only the headers and the Outcome column hold translated text, so those are the only ones that
  // get change signals.
  emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
  if (!rows_.empty()) emit dataChanged(index(0, Outcome), index(rowCount() - 1, Outcome));
}

QByteArray TrafficModel::text() const {
  QString out;
  for (int row = 0; row < rowCount(); ++row) {
    // The saved text puts a full ISO time where the table shows a clock time. The other columns
    // follow in enum order, separated by tabs, one line per row.
    QStringList cells{IsoTime(record(row).wallMs)};
    for (int c = Port; c < ColumnCount; ++c) cells << cellText(row, c);
    out += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  }
  return out.toUtf8();
}

// ---- The window ---------------------------------------------------------------

TrafficWindow::TrafficWindow(TrafficModel& model, SettingsStore& store, QWidget* parent)
    : CompanionWindow("TrafficWindow", store, QSize(1240, 440), parent), model_(model) {
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("trafficTable"));
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  // These are the widths of the first seven columns. Outcome, the last column, stretches to fill
  // the rest.
  const int widths[] = {100, 55, 185, 100, 370, 170, 50};
  for (int c = 0; c < 7; ++c) table_->setColumnWidth(c, widths[c]);

  pause_ = new QPushButton(this);
  pause_->setObjectName(QStringLiteral("btnPause"));
  pause_->setCheckable(true);
  clear_ = new QPushButton(this);
  clear_->setObjectName(QStringLiteral("btnClear"));
  save_ = new QPushButton(this);
  save_->setObjectName(QStringLiteral("btnSaveAs"));
  hidePolls_ = new QCheckBox(this);
  hidePolls_->setObjectName(QStringLiteral("chkHidePolls"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pause_);
  buttons->addWidget(clear_);
  buttons->addWidget(save_);
  buttons->addSpacing(12);
  buttons->addWidget(hidePolls_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(table_, 1);

  // retranslate runs after setPaused because the button text (Pause or Resume) and the paused mark
  // in the title both read model_.paused().
  connect(pause_, &QPushButton::toggled, this, [this](bool on) {
    model_.setPaused(on);
    retranslate();
  });
  connect(clear_, &QPushButton::clicked, &model_, &TrafficModel::clear);
  connect(save_, &QPushButton::clicked, this, [this] {
    askSavePath(save_->text(), QStringLiteral("traffic.txt"), QStringLiteral("Text (*.txt)"),
                [this](const QString& path) { saveText(path); });
  });
  connect(hidePolls_, &QCheckBox::toggled, &model_, &TrafficModel::setHidePolls);
  // The title carries the row count, so every insert, removal or reset rewrites it.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(&model_, signal, this, &TrafficWindow::updateTitle);
  connect(&model_, &QAbstractItemModel::modelReset, this, &TrafficWindow::updateTitle);
  // The model is polled rather than told about new records. The timer runs only while the window
  // is visible: showEvent starts it and hideEvent stops it.
  refresh_.setInterval(200);
  connect(&refresh_, &QTimer::timeout, this, &TrafficWindow::update);
  setLanguage(0);
}

void TrafficWindow::update() {
  // Follow the newest row while the view is at the bottom.
  QScrollBar* bar = table_->verticalScrollBar();
  // This is read before the model grows, because once rows are added the maximum rises and the bar
  // would no longer be at the bottom.
  const bool atBottom = bar->value() == bar->maximum();
  const int before = model_.rowCount();
  model_.update();
  if (atBottom && model_.rowCount() != before) table_->scrollToBottom();
}

bool TrafficWindow::saveText(const QString& path) { return writeFile(path, model_.text()); }

void TrafficWindow::retranslate() {
  model_.setLanguage(language());
  pause_->setText(Text(model_.paused() ? Tx::Resume : Tx::Pause, language()));
  clear_->setText(Text(Tx::Clear, language()));
  save_->setText(Text(Tx::SaveAs, language()));
  hidePolls_->setText(Text(Tx::HidePolls, language()));
  table_->setAccessibleName(Text(Tx::TrafficTableName, language()));
  updateTitle();
}

void TrafficWindow::updateTitle() {
  QString title = Text(Tx::TrafficTitle, language()).arg(model_.rowCount());
  if (model_.paused()) title += QStringLiteral(" - ") + Text(Tx::Paused, language());
  setWindowTitle(title);
}

void TrafficWindow::showEvent(QShowEvent* event) {
  CompanionWindow::showEvent(event);
  prepareSaveDialog();
  // An update on show brings in the records that came while the window was hidden, without waiting
  // for the first timer tick.
  update();
  refresh_.start();
}

void TrafficWindow::hideEvent(QHideEvent* event) {
  refresh_.stop();
  CompanionWindow::hideEvent(event);
}

}  // namespace kestrin
