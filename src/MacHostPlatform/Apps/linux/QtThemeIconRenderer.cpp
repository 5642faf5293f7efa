#include "MacHostPlatform/Apps/linux/QtThemeIconRenderer.hpp"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "MacHostPlatform/BoundedImageDecoder.hpp"

namespace vemora {

namespace {

std::optional<QImage> iconImage(const DesktopIconSource& icon, int edge) {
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

  QImage square(edge, edge, QImage::Format_ARGB32_Premultiplied);
  square.fill(Qt::transparent);
  {
    QImage scaled = image->scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&square);
    painter.drawImage((edge - scaled.width()) / 2, (edge - scaled.height()) / 2, scaled);
  }
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!square.save(&buffer, "PNG")) return std::nullopt;
  const QByteArray& png = buffer.data();
  return Bytes(png.begin(), png.end());
}

}  // namespace vemora
