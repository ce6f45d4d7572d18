#include "shell/companion_window.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>

#include "i18n/language.h"
#include "text/text.h"

namespace kestrin {

CompanionWindow::CompanionWindow(std::string group, SettingsStore& store, QSize defaultSize, QWidget* parent)
    : QWidget(parent, Qt::Window), group_(std::move(group)), store_(store), defaultSize_(defaultSize) {
  setObjectName(QString::fromStdString(group_));
  resize(defaultSize_);
}

void CompanionWindow::open(const QWidget* anchor) {
  if (!placed_) {
    placed_ = true;
    if (const std::optional<WindowPlace> p = store_.LoadWindowPlace(group_)) {
      resize(p->width, p->height);
      move(p->x, p->y);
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

QString EscapedBytes(const std::string& bytes) { return QString::fromLatin1(Printable(bytes)); }

QString HexBytes(const std::string& bytes) { return QString::fromLatin1(Hex(bytes)); }

QString ClockTime(int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString IsoTime(int64_t wallMs) { return QString::fromLatin1(IsoUtc(wallMs)); }

}  // namespace kestrin
