#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace vemora {

// The small pictures the screens show, drawn by the program itself so that they
// look the same whatever icon theme the desktop has, and take any colour.
enum class Symbol {
  handTap,
  accessibility,
  network,
  checkmark,
  checkmarkCircleFill,
  xmark,
  chevronLeft,
  plus,
  exclamationmarkTriangle,
  exclamationmarkTriangleFill,
  iphone,
  iphoneSlash,
  ipad,
  laptopcomputer,
  infoCircle,
  trash,
  clock,
  qrcode,
};

class Symbols {
 public:
  // The symbol in `color`, `points` high (and wide), for a screen of
  // `devicePixelRatio`. `weight` thickens the strokes as a font weight would
  // (QFont::Normal, Medium, DemiBold...).
  static QPixmap pixmap(Symbol symbol, int points, const QColor& color, qreal devicePixelRatio = 1.0, int weight = 400);
  // For buttons and menus: the symbol in `color` at the usual icon sizes.
  static QIcon icon(Symbol symbol, const QColor& color);
};

}  // namespace vemora
