/*
 * A QLabel that paints its own single line, elided on the right to the contents width, in place of
 * QLabel's own text layout.
 */
#include "HostMenuApp/Views/ElidedLabel.hpp"

#include <QPainter>

namespace vemora {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Plain text, so markup in a phone-sent name shows as literal characters.
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// A zero minimum width lets the layout squeeze the label to any width. The height stays one font
// line.
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  // Line breaks a phone sent would make a second line: they show as spaces.
  QString line = text();
  for (QChar& character : line) {
    if (character == u'\n' || character == u'\r' || character == QChar::LineSeparator ||
        character == QChar::ParagraphSeparator) {
      character = u' ';
    }
  }
  const QRect area = contentsRect();
  painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine,
                   fontMetrics().elidedText(line, Qt::ElideRight, area.width()));
}

}  // namespace vemora
