/*
 * Makes a desktop icon's PNG in two steps: an image is taken from the entry's file bytes, decoded
 * within the pixel bound, or else from Qt's icon theme, and the artwork normalizer then fits it
 * into the square.
 */
#include "MacHostPlatform/Apps/linux/QtThemeIconRenderer.hpp"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "MacHostPlatform/BoundedImageDecoder.hpp"
#include "MacHostPlatform/Media/MacMediaArtworkNormalizer.hpp"

namespace vemora {

namespace {

std::optional<QImage> iconImage(const DesktopIconSource& icon, int edge) {
  // File bytes win over a theme name when both are set.
  if (icon.imageFile) return decodeBoundedImage(*icon.imageFile, maximumIconPixels);
  QIcon themed = QIcon::fromTheme(QString::fromStdString(icon.themeName));
  QPixmap pixmap = themed.isNull() ? QPixmap() : themed.pixmap(QSize(edge, edge), 1.0);
  if (pixmap.isNull()) return std::nullopt;
  return pixmap.toImage();
}

}  // namespace

std::optional<Bytes> renderDesktopIconPNG(const DesktopIconSource& icon, std::uint32_t size) {
  int edge = static_cast<int>(size);
  auto image = iconImage(icon, edge);
  if (!image) return std::nullopt;
  return MacMediaArtworkNormalizer::pngData(*image, edge);
}

}  // namespace vemora
