// The small widgets of the main window that Qt does not have as such: the
// two panel styles, the filled shapes (lamps) and a scroll bar with a thumb of
// fixed size.
#pragma once

#include <QColor>
#include <QScrollBar>
#include <QString>
#include <QWidget>

namespace kestrin {

// A panel with one line of text, centred. Paints its own frame and colours so
// that it looks the same whatever the style.
class Panel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  explicit Panel(QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);

 protected:
  // The colours of the background and the text, and how the frame looks.
  virtual QColor background() const = 0;
  virtual QColor foreground() const = 0;
  virtual void paintFrame(class QPainter& p, QRect& inner) const = 0;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// Value panel: single border around a raised bevel, the highlight colour
// behind yellow bold text.
class ValuePanel : public Panel {
  Q_OBJECT
 public:
  using Panel::Panel;

 protected:
  QColor background() const override;
  QColor foreground() const override;
  void paintFrame(QPainter& p, QRect& inner) const override;
};

// Message panel: single border, a gap, a lowered inner bevel, white bold text
// on the colour of an active title bar. It holds the comm lamp.
class MessagePanel : public Panel {
  Q_OBJECT
 public:
  using Panel::Panel;
  // The colour of an active title bar (classic Windows: dark blue).
  static QColor activeCaptionColor();

 protected:
  QColor background() const override;
  QColor foreground() const override;
  void paintFrame(QPainter& p, QRect& inner) const override;
};

// A filled shape with a black outline: a circle (the comm lamp) or a rounded
// rectangle (the tag lamp).
class Shape : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool circle READ isCircle WRITE setCircle)
  Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

 public:
  explicit Shape(QWidget* parent = nullptr);

  bool isCircle() const { return circle_; }
  void setCircle(bool on);
  QColor brushColor() const { return color_; }
  void setBrushColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool circle_ = false;
  QColor color_ = Qt::white;
};

// A horizontal scroll bar whose thumb is square, whatever its range and
// large step, as on the classic Windows scroll bar (Qt would size the thumb
// by the large step).
class ScrollBar : public QScrollBar {
  Q_OBJECT
 public:
  explicit ScrollBar(QWidget* parent = nullptr);

 protected:
  void initStyleOption(QStyleOptionSlider* option) const override;
};

}  // namespace kestrin
