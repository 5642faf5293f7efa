/*
 * Builds the shared fonts and colours. Each text style's size comes from a table laid out for
 * 13-pixel body text and is rescaled by the desktop's actual body size. Colours are read from the
 * widget's palette or are fixed RGB values, and apply() pushes a font and one text colour onto a
 * widget.
 */
#include "HostMenuApp/Views/ViewStyle.hpp"

#include <QApplication>
#include <QWidget>

namespace vemora {
namespace {

// The screens were laid out for a 13-pixel body text; every size scales with
// the desktop's own body text.
constexpr qreal kLayoutBodyPixels = 13.0;

qreal bodyPixels() {
  const QFont body = QApplication::font();
  // An explicit pixel size wins; otherwise the point size is converted, so a 10-point font gives
  // about 13.33 pixels.
  if (body.pixelSize() > 0) return body.pixelSize();
  // Points are 1/72 inch; Qt's logical pixels are 1/96 inch.
  return body.pointSizeF() * 96.0 / 72.0;
}

struct StyleMetrics {
  qreal pixels;
  int weight;
};

StyleMetrics metrics(ViewStyle::TextStyle style) {
  switch (style) {
    case ViewStyle::TextStyle::body:
      return {13, QFont::Normal};
    case ViewStyle::TextStyle::headline:
      return {13, QFont::DemiBold};
    case ViewStyle::TextStyle::callout:
      return {12, QFont::Normal};
    case ViewStyle::TextStyle::footnote:
    case ViewStyle::TextStyle::caption:
      return {10, QFont::Normal};
    case ViewStyle::TextStyle::title3:
      return {15, QFont::Normal};
  }
  // Reached only by a value outside the enum, which falls back to body.
  return {13, QFont::Normal};
}

}  // namespace

QFont ViewStyle::font(TextStyle style, int weight) {
  const StyleMetrics style_ = metrics(style);
  // A negative weight keeps the style's own, so headline is DemiBold unless the caller names
  // another weight.
  return systemFont(static_cast<int>(style_.pixels), weight >= 0 ? weight : style_.weight);
}

QFont ViewStyle::systemFont(int pixels, int weight) {
  QFont font = QApplication::font();
  // Example: with a 16-pixel desktop body, footnote's 10 becomes round(10 × 16 / 13) = 12; never
  // below 1.
  font.setPixelSize(std::max(1, qRound(pixels * bodyPixels() / kLayoutBodyPixels)));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QColor ViewStyle::secondary(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.6); }

QColor ViewStyle::controlBackground(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor ViewStyle::separator(const QPalette& palette) { return palette.color(QPalette::Mid); }

QColor ViewStyle::accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor ViewStyle::green() { return QColor(52, 199, 89); }

QColor ViewStyle::red() { return QColor(224, 49, 49); }

QColor ViewStyle::orange() { return QColor(255, 149, 0); }

QColor ViewStyle::withOpacity(QColor color, qreal opacity) {
  // Multiplies the existing alpha, so fades stack: the spinner's 0.35 on secondary's 0.6 gives
  // 0.21 of the text colour's alpha.
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

void ViewStyle::apply(QWidget& widget, const QFont& font, const QColor& color) {
  widget.setFont(font);
  // Starts from the widget's current palette, so only the three text roles change, covering
  // labels, text fields and buttons.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget.setPalette(palette);
}

}  // namespace vemora
