#include "shell/companion_window.h"

#include <QDateTime>
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLayout>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/error.h"
#include "i18n/companion_texts.h"
#include "i18n/language.h"
#include "text/text.h"

namespace kestrin {

namespace {

// A window's rectangle with its frame, moved onto the available part of the
// screen it mostly lies on (the anchor's, or the primary one, when it lies on
// none) and made no larger than that.
QRect OnScreen(const QRect& frame, const QWidget* anchor) {
  const QScreen* screen = nullptr;
  qint64 most = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->availableGeometry().intersected(frame);
    const qint64 area = qint64(common.width()) * common.height();
    if (area > most) {
      most = area;
      screen = s;
    }
  }
  if (!screen) screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
  if (!screen) return frame;
  const QRect avail = screen->availableGeometry();
  const QSize size = frame.size().boundedTo(avail.size());
  return QRect(QPoint(std::clamp(frame.x(), avail.left(), avail.left() + avail.width() - size.width()),
                      std::clamp(frame.y(), avail.top(), avail.top() + avail.height() - size.height())),
               size);
}

// A place from the settings file, which may say anything, within bounds that
// no sum above can overflow.
QRect Bounded(const WindowPlace& p) {
  constexpr int kFar = 1 << 20;
  return QRect(std::clamp(p.x, -kFar, kFar), std::clamp(p.y, -kFar, kFar), std::clamp(p.width, 1, kFar),
               std::clamp(p.height, 1, kFar));
}

}  // namespace

CompanionWindow::CompanionWindow(std::string group, SettingsStore& store, QSize defaultSize, QWidget* parent)
    : QWidget(parent, Qt::Window), group_(std::move(group)), store_(store), defaultSize_(defaultSize) {
  setObjectName(QString::fromStdString(group_));
  resize(defaultSize_);
}

void CompanionWindow::open(const QWidget* anchor) {
  bool fromSettings = false;
  if (!placed_) {
    placed_ = true;
    if (const std::optional<WindowPlace> p = store_.LoadWindowPlace(group_)) {
      // On a screen and no larger than it, whatever the file says.
      const QRect r = OnScreen(Bounded(*p), anchor);
      resize(r.size());
      move(r.topLeft());
      fromSettings = true;
    } else if (anchor) {
      // Beside the main window, to its right where the screen has room.
      const QRect a = anchor->frameGeometry();
      QPoint at(a.right() + 8, a.top());
      if (const QScreen* s = anchor->screen()) {
        const QRect avail = s->availableGeometry();
        if (at.x() + width() > avail.right()) at.setX(std::max(avail.left(), a.left() - width() - 8));
        at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() - height())));
      }
      move(at);
    }
  }
  if (isMinimized()) showNormal();
  show();
  if (fromSettings) {
    // Its frame is known now: the frame too must fit.
    const QRect frame = frameGeometry();
    const QRect r = OnScreen(frame, anchor);
    if (r != frame) {
      resize(r.size() - (frame.size() - size()));
      move(r.topLeft());
    }
  }
  raise();
  activateWindow();
}

void CompanionWindow::setLanguage(int lang) {
  lang_ = lang;
  QFont f = font();
  f.setFamilies(UiFontFamilies(lang));
  f.setPixelSize(13);
  setFont(f);
  retranslate();
}

void CompanionWindow::savePlace() {
  if (!placed_) return;
  const QRect g = geometry();
  store_.SaveWindowPlace(group_, WindowPlace{x(), y(), g.width(), g.height()});
}

void CompanionWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) savePlace();
}

QFileDialog* CompanionWindow::saveDialog() {
  if (!saveDialog_) {
    saveDialog_ = new QFileDialog(this);
    saveDialog_->setObjectName(QStringLiteral("saveDialog"));
    saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
    // Not window-modal either: the companions are the main window's
    // children, and a window-modal dialog would block its buttons too.
    saveDialog_->setWindowModality(Qt::NonModal);
    // Its own question before replacing a file runs a loop of its own; the
    // window asks without one (askSavePath).
    saveDialog_->setOption(QFileDialog::DontConfirmOverwrite);
  }
  return saveDialog_;
}

void CompanionWindow::prepareSaveDialog() {
  if (saveDialog_) return;
  QTimer::singleShot(0, this, [this] {
    if (saveDialog_) return;
    // Styled and laid out ahead too: what is left for show() is the paint.
    QFileDialog* dialog = saveDialog();
    for (QWidget* w : dialog->findChildren<QWidget*>()) w->ensurePolished();
    dialog->ensurePolished();
    if (dialog->layout()) dialog->layout()->activate();
  });
}

void CompanionWindow::askSavePath(const QString& title, const QString& suggested, const QString& filter,
                                  std::function<void(const QString&)> chosen) {
  QFileDialog* dialog = saveDialog();
  // One dialog at a time: a second click brings the open one forward.
  if (dialog->isVisible()) {
    dialog->raise();
    dialog->activateWindow();
    return;
  }
  dialog->setWindowTitle(title);
  dialog->setNameFilter(filter);
  dialog->selectFile(suggested);
  disconnect(chosen_);
  chosen_ = connect(dialog, &QFileDialog::fileSelected, this, [this, chosen = std::move(chosen)](const QString& path) {
    if (path.isEmpty()) return;
    if (!QFileInfo::exists(path)) {
      chosen(path);
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(),
                                Text(Tx::ConfirmReplace, lang_).arg(QDir::toNativeSeparators(path)),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("confirmReplace"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    connect(box, &QMessageBox::buttonClicked, this, [box, chosen, path](QAbstractButton* button) {
      if (box->standardButton(button) == QMessageBox::Yes) chosen(path);
    });
    box->show();
  });
  dialog->show();
}

namespace {

// Writes on after a short write: the write that fails then says why.
bool WriteAll(QFileDevice& file, const QByteArray& bytes) {
  for (qint64 done = 0; done < bytes.size();) {
    const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Writes the file whole or not at all; the reason when it could not.
Result<void> WriteWhole(const QString& path, const QByteArray& bytes, int lang) {
  std::error_code ec;
  switch (std::filesystem::status(QFile::encodeName(path).toStdString(), ec).type()) {
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: {
      // A device is written as it is (a file put in its place would replace
      // the device): no half-written file can be left behind.
      QFile device(path);
      if (device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && WriteAll(device, bytes))
        return {};
      return Error(Error::Kind::System, device.errorString().toStdString());
    }
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket:
    case std::filesystem::file_type::unknown:
      // Opening one could wait for a reader for ever.
      return Error(Error::Kind::Malformed, Text(Tx::NotAFile, lang).toStdString());
    default: break;
  }
  // Unbuffered, so that a failing write reports the system's reason itself.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && WriteAll(file, bytes) && file.commit())
    return {};
  const QString reason = file.errorString();
  file.cancelWriting();  // the temporary copy goes; a file already there stays as it was
  return Error(Error::Kind::System, reason.toStdString());
}

}  // namespace

bool CompanionWindow::writeFile(const QString& path, const QByteArray& bytes) {
  const Result<void> written = WriteWhole(path, bytes, lang_);
  if (written) return true;
  const QString reason = QString::fromStdString(written.error().message);
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              Text(Tx::WriteFailed, lang_).arg(QDir::toNativeSeparators(path), reason),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("writeFailed"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
  return false;
}

QString EscapedBytes(const std::string& bytes) { return QString::fromLatin1(Printable(bytes)); }

QString HexBytes(const std::string& bytes) { return QString::fromLatin1(Hex(bytes)); }

QString ClockTime(int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString IsoTime(int64_t wallMs) { return QString::fromLatin1(IsoUtc(wallMs)); }

}  // namespace kestrin
