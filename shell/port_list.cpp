/*
 * Lists serial ports in a table for the port-list companion window. PortListModel holds a vector
 * of PortDetails, the reader's port number and a language. setPorts replaces everything with a
 * model reset, while setLanguage only signals that headers and cells changed. PortListWindow fills
 * the model from lister_ and readerPort_ on each programmatic show, on Refresh, and 500 ms after
 * activity in /dev while visible. The title shows the row count and is rebuilt on every reset.
 */
#include "shell/port_list.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include "i18n/companion_texts.h"

namespace kestrin {

using link::PortDetails;

// A flat table: a valid parent has no children.
int PortListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ports_.size());
}

int PortListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

// The row is not range-checked here; data checks it before calling.
QString PortListModel::cellText(int row, int column) const {
  const PortDetails& p = ports_[static_cast<size_t>(row)];
  auto text = [](const std::string& s) { return QString::fromStdString(s); };
  switch (column) {
    // The port number is shown with a COM prefix: number 3 becomes "COM3".
    case Port: return QStringLiteral("COM%1").arg(p.number);
    case Device: return text(p.device);
    // Only the last path component is shown; the full path goes in the tooltip (see data).
    case ById: return QFileInfo(text(p.byId)).fileName();
    case Description: return text(p.description);
    case Manufacturer: return text(p.manufacturer);
    case UsbId: return text(p.usbId);
    case Serial: return text(p.serialNumber);
    case State:
      switch (p.state) {
        case PortDetails::Free: return Text(Tx::StateFree, lang_);
        case PortDetails::Busy: return Text(Tx::StateBusy, lang_);
        case PortDetails::Denied: return Text(Tx::StateDenied, lang_);
        case PortDetails::Missing: return Text(Tx::StateMissing, lang_);
        case PortDetails::Unknown: return Text(Tx::StateUnknown, lang_);
        // Both of these states share one text.
        case PortDetails::NotSerial:
        case PortDetails::NulInPath: return Text(Tx::StateNotSerial, lang_);
      }
      // Reached only for a state value outside the enum.
      return {};
    case Reader: return p.number == readerPort_ ? Text(Tx::ReaderHere, lang_) : QString();
    default: return {};
  }
}

QVariant PortListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PortDetails& p = ports_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return cellText(index.row(), index.column());
    case Qt::ToolTipRole:
      if (index.column() == State && !p.reason.empty()) return QString::fromStdString(p.reason);
      if (index.column() == ById) return QString::fromStdString(p.byId);
      return {};
    case Qt::ForegroundRole:
      // Every state except Free is drawn in red, and Free in green.
      if (index.column() == State && p.state != PortDetails::Free) return QColor(180, 0, 0);
      if (index.column() == State) return QColor(0, 120, 0);
      return {};
    case Qt::FontRole:
      // The reader's port is bold in every column.
      if (p.number == readerPort_) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    default: return {};
  }
}

QVariant PortListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
  // Headers are indexed by section, so this order must follow the column values that cellText
  // switches on.
  static constexpr Tx kHeaders[] = {Tx::ColPort,   Tx::ColDevice,      Tx::ColState,
                                    Tx::ColReader, Tx::ColDescription, Tx::ColManufacturer,
                                    Tx::ColUsbId,  Tx::ColSerial,      Tx::ColById};
  if (section < 0 || section >= ColumnCount) return {};
  return Text(kHeaders[section], lang_);
}

void PortListModel::setPorts(std::vector<PortDetails> ports, int readerPort) {
  // The reset makes views re-query everything, and its modelReset signal updates the window title.
  beginResetModel();
  ports_ = std::move(ports);
  readerPort_ = readerPort;
  endResetModel();
}

void PortListModel::setLanguage(int lang) {
  lang_ = lang;
  emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
  // Every cell is marked changed because the State and Reader texts depend on lang_. An empty
  // model is skipped because index(0, 0) would be invalid.
  if (!ports_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// ---- The window ---------------------------------------------------------------

PortListWindow::PortListWindow(PortLister lister, std::function<int()> readerPort, SettingsStore& store,
                               QWidget* parent)
    : CompanionWindow("PortListWindow", store, QSize(1180, 300), parent),
      lister_(std::move(lister)),
      readerPort_(std::move(readerPort)) {
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("portTable"));
  table_->setModel(&model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(22);
  // At most sixteen rows: the columns fit their contents.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);

  refresh_ = new QPushButton(this);
  refresh_->setObjectName(QStringLiteral("btnRefresh"));
  // The platform's standard Refresh key triggers the button.
  refresh_->setShortcut(QKeySequence::Refresh);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(refresh_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(table_, 1);
  connect(refresh_, &QPushButton::clicked, this, &PortListWindow::refresh);
  connect(&model_, &QAbstractItemModel::modelReset, this, &PortListWindow::updateTitle);

  // Devices come and go in /dev (and their names in /dev/serial/by-id).
  watcher_ = new QFileSystemWatcher(this);
  // Only directories that exist at start are watched; refresh adds by-id later.
  for (const char* dir : {"/dev", "/dev/serial/by-id"})
    if (QFileInfo::exists(QString::fromLatin1(dir))) watcher_->addPath(QString::fromLatin1(dir));
  settle_.setSingleShot(true);
  settle_.setInterval(500);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    // Changes while the window is hidden are ignored, since showEvent refreshes anyway. start()
    // restarts a running single-shot timer, so a burst of changes gives one refresh 500 ms after
    // the last one.
    if (isVisible()) settle_.start();
  });
  connect(&settle_, &QTimer::timeout, this, &PortListWindow::refresh);
  setLanguage(0);
}

void PortListWindow::refresh() {
  // An empty lister gives an empty table, and an empty readerPort gives port 0.
  model_.setPorts(lister_ ? lister_() : std::vector<PortDetails>{}, readerPort_ ? readerPort_() : 0);
  // /dev/serial/by-id appears with the first USB adapter.
  if (!watcher_->directories().contains(QStringLiteral("/dev/serial/by-id")) &&
      QFileInfo::exists(QStringLiteral("/dev/serial/by-id")))
    watcher_->addPath(QStringLiteral("/dev/serial/by-id"));
}

void PortListWindow::retranslate() {
  model_.setLanguage(language());
  refresh_->setText(Text(Tx::Refresh, language()));
  table_->setAccessibleName(Text(Tx::PortTableName, language()));
  updateTitle();
}

void PortListWindow::updateTitle() {
  // The row count fills the title text's %1.
  setWindowTitle(Text(Tx::PortsTitle, language()).arg(model_.rowCount()));
}

void PortListWindow::showEvent(QShowEvent* event) {
  CompanionWindow::showEvent(event);
  // Restoring from the task bar is spontaneous and does not relist the ports.
  if (!event->spontaneous()) refresh();
}

}  // namespace kestrin
