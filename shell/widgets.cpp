#include "shell/widgets.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <qdrawutil.h>

namespace kestrin {

Panel::Panel(QWidget* parent) : QWidget(parent) {}

void Panel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleDescription(text);
  update();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect inner = rect();
  p.fillRect(inner, background());
  paintFrame(p, inner);
  p.setClipRect(inner);
  p.setPen(foreground());
  p.setFont(font());
  p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text_);
}

namespace {

// The sunken 2-pixel edge of a single border in the classic 3D look.
void SunkenEdge(QPainter& p, QRect& r, const QPalette& pal) {
  qDrawWinPanel(&p, r, pal, true);
  r.adjust(2, 2, -2, -2);
}

// A bevel of width 1: light on the top and left, dark on the bottom and right
// when raised, the other way round when lowered.
void Bevel(QPainter& p, QRect& r, const QPalette& pal, bool raised) {
  qDrawShadeRect(&p, r, pal, !raised, 1, 0, nullptr);
  r.adjust(1, 1, -1, -1);
}

}  // namespace

QColor ValuePanel::background() const { return QApplication::palette().color(QPalette::Active, QPalette::Highlight); }
QColor ValuePanel::foreground() const { return QColor(255, 255, 0); }

void ValuePanel::paintFrame(QPainter& p, QRect& inner) const {
  SunkenEdge(p, inner, palette());
  Bevel(p, inner, palette(), true);
}

QColor MessagePanel::activeCaptionColor() { return QColor(0x0a, 0x24, 0x6a); }
QColor MessagePanel::background() const { return activeCaptionColor(); }
QColor MessagePanel::foreground() const { return QColor(255, 255, 255); }

void MessagePanel::paintFrame(QPainter& p, QRect& inner) const {
  SunkenEdge(p, inner, palette());
  inner.adjust(2, 2, -2, -2);  // outer bevel of the space kind, then the border width
  Bevel(p, inner, palette(), false);
}

Shape::Shape(QWidget* parent) : QWidget(parent) {}

void Shape::setCircle(bool on) {
  circle_ = on;
  update();
}

void Shape::setBrushColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void Shape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(color_);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (circle_) {
    const qreal d = std::min(r.width(), r.height());
    p.drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
  } else {
    const qreal radius = std::min(r.width(), r.height()) / 4;
    p.drawRoundedRect(r, radius, radius);
  }
}

ScrollBar::ScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void ScrollBar::initStyleOption(QStyleOptionSlider* option) const {
  QScrollBar::initStyleOption(option);
  // The style makes the thumb pageStep / (range + pageStep) of the groove;
  // choose the page step that makes it as long as the bar is high.
  const int range = option->maximum - option->minimum;
  const int extent = orientation() == Qt::Horizontal ? width() : height();
  const int thickness = orientation() == Qt::Horizontal ? height() : width();
  const int groove = extent - 2 * thickness;
  if (range <= 0 || groove <= thickness) return;
  option->pageStep = std::max(1, static_cast<int>(static_cast<qint64>(thickness) * range / (groove - thickness)));
}

}  // namespace kestrin
