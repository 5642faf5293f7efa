/*
 * Paints a faded full ring with a 100-degree arc over it and, while shown, moves the arc on by 30
 * degrees every 80 ms, so one full turn takes twelve ticks, 960 ms.
 */
#include "HostMenuApp/Views/ProgressSpinner.hpp"

#include <QPainter>

#include "HostMenuApp/Views/ViewStyle.hpp"

namespace vemora {

ProgressSpinner::ProgressSpinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Kept within 0 to 359 degrees; every step repaints.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

QSize ProgressSpinner::sizeHint() const { return {diameter_, diameter_}; }

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // At least 1.5 pixels, a ninth of the diameter beyond that: 16 gives about 1.78, 32 about 3.56.
  const qreal stroke = std::max(1.5, diameter_ / 9.0);
  const QRectF circle = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
  painter.setPen(QPen(ViewStyle::withOpacity(ViewStyle::secondary(palette()), 0.35), stroke));
  painter.drawEllipse(circle);
  painter.setPen(QPen(ViewStyle::secondary(palette()), stroke, Qt::SolidLine, Qt::RoundCap));
  // Qt takes angles in sixteenths of a degree, positive counter-clockwise, so the negated angle
  // moves the arc's start clockwise.
  painter.drawArc(circle, -angle_ * 16, 100 * 16);
}

// It turns only while it can be seen.
void ProgressSpinner::showEvent(QShowEvent*) { timer_.start(); }

void ProgressSpinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace vemora
