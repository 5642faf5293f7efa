/*
 * Draws each Symbol with vector strokes on a 24-unit grid scaled to the requested size, into a
 * transparent pixmap at the screen's pixel ratio. SymbolPainter holds the pen and colour for one
 * drawing and offers the shapes the symbols are built from, including a cutting mode that erases
 * instead of painting. pixmap() sets up the image, the scale and the stroke width, then hands the
 * painter to draw(); icon() collects pixmaps at several sizes and two pixel ratios.
 */
#include "HostMenuApp/Views/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vemora {
namespace {

// Symbols are drawn on a 24-unit square.
constexpr qreal kGrid = 24.0;

// Wraps one QPainter for one symbol: outlines use the symbol's pen with no fill, while dot, fill
// and fillRect paint solid in the same colour.
class SymbolPainter {
 public:
  SymbolPainter(QPainter& painter, const QColor& color, qreal stroke) : painter_(painter), color_(color) {
    pen_ = QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter_.setPen(pen_);
    painter_.setBrush(Qt::NoBrush);
  }

  void line(qreal x1, qreal y1, qreal x2, qreal y2) { painter_.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
  void polyline(std::initializer_list<QPointF> points) {
    painter_.drawPolyline(std::data(points), static_cast<int>(points.size()));
  }
  void circle(qreal cx, qreal cy, qreal radius) { painter_.drawEllipse(QPointF(cx, cy), radius, radius); }
  // save/restore puts the outline pen and the empty brush back, so strokes after a dot are
  // unaffected.
  void dot(qreal cx, qreal cy, qreal radius) {
    painter_.save();
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(color_);
    painter_.drawEllipse(QPointF(cx, cy), radius, radius);
    painter_.restore();
  }
  void roundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius) {
    painter_.drawRoundedRect(QRectF(x, y, w, h), radius, radius);
  }
  void fill(const QPainterPath& path) { painter_.fillPath(path, color_); }
  void fillRect(qreal x, qreal y, qreal w, qreal h) { painter_.fillRect(QRectF(x, y, w, h), color_); }
  void stroke(const QPainterPath& path) { painter_.drawPath(path); }
  // What follows is cut out of what was drawn (a mark inside a filled shape).
  void cutting() { painter_.setCompositionMode(QPainter::CompositionMode_Clear); }
  // Undoes cutting(); cutting works because pixmap() starts from a transparent image, so cleared
  // pixels show whatever lies behind the icon.
  void drawing() { painter_.setCompositionMode(QPainter::CompositionMode_SourceOver); }
  // Strokes `factor` times as wide as the symbol's own from now on.
  void widenStrokes(qreal factor) {
    // Scales from the symbol's own pen, not the current one, so widenStrokes(3) followed by
    // widenStrokes(1) returns to the original width rather than tripling it again.
    QPen pen = pen_;
    pen.setWidthF(pen_.widthF() * factor);
    painter_.setPen(pen);
  }

  QPainter& painter() { return painter_; }

 private:
  QPainter& painter_;
  QColor color_;
  QPen pen_;
};

// Shared by the outlined and the filled warning symbols, so the mark sits in the same place in
// both.
QPainterPath triangle() {
  QPainterPath path;
  path.moveTo(12, 3);
  path.lineTo(22, 20.5);
  path.lineTo(2, 20.5);
  path.closeSubpath();
  return path;
}

void drawPhone(SymbolPainter& p) {
  p.roundedRect(7, 2, 10, 20, 2.5);
  p.line(11, 18.5, 13, 18.5);
}

void draw(SymbolPainter& p, Symbol symbol) {
  switch (symbol) {
    case Symbol::handTap: {
      QPainterPath finger;
      finger.addRoundedRect(QRectF(9.5, 7, 4, 9), 2, 2);
      QPainterPath palm;
      palm.addRoundedRect(QRectF(7, 13, 12, 9), 3.5, 3.5);
      // The union outlines finger and palm as one shape, so the finger's lower edge does not show
      // inside the palm.
      p.stroke(finger.united(palm).simplified());
      // An arc above the fingertip from 25 to 155 degrees, given to Qt in sixteenths of a degree.
      p.painter().drawArc(QRectF(6.5, 1.5, 10, 10), 25 * 16, 130 * 16);
      return;
    }
    case Symbol::accessibility:
      p.circle(12, 12, 10);
      p.dot(12, 6.8, 1.6);
      p.line(7, 10, 17, 10);
      p.line(12, 10, 12, 14.5);
      p.polyline({{9, 19}, {12, 14.5}, {15, 19}});
      return;
    case Symbol::network:
      p.circle(12, 12, 9.5);
      // As tall as the circle but only 4 units wide on either side of the centre: the central
      // meridian.
      p.painter().drawEllipse(QPointF(12, 12), 4, 9.5);
      p.line(2.5, 12, 21.5, 12);
      p.line(4, 7, 20, 7);
      p.line(4, 17, 20, 17);
      return;
    case Symbol::checkmark:
      p.polyline({{5, 12.5}, {10, 17.5}, {19, 7}});
      return;
    case Symbol::checkmarkCircleFill: {
      QPainterPath disc;
      disc.addEllipse(QPointF(12, 12), 10.5, 10.5);
      p.fill(disc);
      // Everything after this clears pixels, so the checkmark is cut out of the disc rather than
      // drawn on it.
      p.cutting();
      p.polyline({{7.5, 12.5}, {10.8, 15.8}, {16.5, 8.8}});
      return;
    }
    case Symbol::xmark:
      p.line(6, 6, 18, 18);
      p.line(18, 6, 6, 18);
      return;
    case Symbol::chevronLeft:
      p.polyline({{15, 5}, {8, 12}, {15, 19}});
      return;
    case Symbol::plus:
      p.line(12, 5, 12, 19);
      p.line(5, 12, 19, 12);
      return;
    case Symbol::exclamationmarkTriangle:
      p.stroke(triangle());
      p.line(12, 9.5, 12, 14);
      p.dot(12, 17.3, 1.2);
      return;
    case Symbol::exclamationmarkTriangleFill:
      p.fill(triangle());
      p.cutting();
      p.line(12, 9.5, 12, 14);
      p.dot(12, 17.3, 1.3);
      return;
    case Symbol::iphone:
      drawPhone(p);
      return;
    case Symbol::iphoneSlash:
      // The slash with a gap on either side of it.
      drawPhone(p);
      p.cutting();
      // A line three times as wide first clears a channel through the phone outline; the
      // normal-width line then drawn in its middle leaves clear space along both sides.
      p.widenStrokes(3);
      p.line(4, 3, 20, 21);
      p.drawing();
      p.widenStrokes(1);
      p.line(4, 3, 20, 21);
      return;
    case Symbol::ipad:
      p.roundedRect(4, 2, 16, 20, 2.5);
      p.dot(12, 19, 0.9);
      return;
    case Symbol::laptopcomputer:
      p.roundedRect(5, 5, 14, 10, 1.5);
      p.line(2.5, 18.5, 21.5, 18.5);
      return;
    case Symbol::infoCircle:
      p.circle(12, 12, 10);
      p.line(12, 11, 12, 17);
      p.dot(12, 7.5, 1.3);
      return;
    case Symbol::trash:
      p.line(4, 6, 20, 6);
      p.polyline({{9, 6}, {9.5, 3.5}, {14.5, 3.5}, {15, 6}});
      p.polyline({{6, 6}, {7, 21}, {17, 21}, {18, 6}});
      p.line(10, 10, 10, 17);
      p.line(14, 10, 14, 17);
      return;
    case Symbol::clock:
      p.circle(12, 12, 10);
      p.polyline({{12, 6}, {12, 12}, {16, 14.5}});
      return;
    case Symbol::qrcode:
      // Three 7-unit finder squares, each with a 2-unit centre at offset 2.5, which centres it
      // (2.5 + 1 = 3.5).
      for (QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
        p.roundedRect(corner.x(), corner.y(), 7, 7, 1);
        p.fillRect(corner.x() + 2.5, corner.y() + 2.5, 2, 2);
      }
      // Five modules in the lower-right quarter: four corners and a centre.
      for (QPointF module :
           {QPointF(14, 14), QPointF(18.5, 14), QPointF(14, 18.5), QPointF(18.5, 18.5), QPointF(16.25, 16.25)}) {
        p.fillRect(module.x(), module.y(), 2.5, 2.5);
      }
      return;
  }
}

}  // namespace

QPixmap Symbols::pixmap(Symbol symbol, int points, const QColor& color, qreal devicePixelRatio, int weight) {
  // Whole pixels, rounded up, never fewer than one: 16 points at ratio 1.25 gives 20, and 13
  // points at 1.25 gives 17 (16.25 rounded up).
  const int pixels = std::max(1, static_cast<int>(std::ceil(points * devicePixelRatio)));
  QPixmap image(pixels, pixels);
  image.setDevicePixelRatio(devicePixelRatio);
  // This transparent start is what cutting() erases back to.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Maps the 24-unit grid onto `points` logical pixels; the pen width scales too, so a 1.8-unit
  // stroke at 16 points is 1.2 pixels.
  painter.scale(points / kGrid, points / kGrid);
  // A regular weight strokes 1.8 units; each step of 100 adds a fifth of that.
  const qreal stroke = 1.8 * (1.0 + (weight - 400) / 500.0);
  // Worked: 400 gives 1.8, 600 gives 2.52, and 100 gives 0.72, raised here to 1.0 grid unit.
  SymbolPainter symbolPainter(painter, color, std::max(1.0, stroke));
  draw(symbolPainter, symbol);
  return image;
}

QIcon Symbols::icon(Symbol symbol, const QColor& color) {
  QIcon icon;
  // Each size at ratios 1 and 2, eight pixmaps in all, from which the icon picks by size and
  // ratio.
  for (int size : {16, 24, 32, 48}) {
    icon.addPixmap(pixmap(symbol, size, color, 1.0));
    icon.addPixmap(pixmap(symbol, size, color, 2.0));
  }
  return icon;
}

}  // namespace vemora
