#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace vemora {

// The text styles and colours the screens share. Text styles keep their sizes
// relative to the desktop's own font (the body style is that font); fixed sizes
// are in device-independent pixels, the unit of every widget geometry.
class ViewStyle {
 public:
  enum class TextStyle { body, headline, callout, footnote, caption, title3 };

  static QFont font(TextStyle style, int weight = -1);
  // The system font at `pixels`, scaled like the text styles.
  static QFont systemFont(int pixels, int weight = QFont::Normal);

  // Secondary text and symbols: the text colour, faded.
  static QColor secondary(const QPalette& palette);
  // Fills behind controls (cards, rows): the base colour.
  static QColor controlBackground(const QPalette& palette);
  static QColor separator(const QPalette& palette);
  static QColor accent(const QPalette& palette);
  static QColor green();
  static QColor red();
  static QColor orange();

  // `color` at `opacity` (0 to 1).
  static QColor withOpacity(QColor color, qreal opacity);

  // Sets the widget's font and its text colour.
  static void apply(QWidget& widget, const QFont& font, const QColor& color);
};

}  // namespace vemora
