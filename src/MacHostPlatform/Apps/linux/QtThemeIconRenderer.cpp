#include "MacHostPlatform/Apps/linux/QtThemeIconRenderer.hpp"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace vemora {

std::optional<Bytes> renderThemeIconPNG(const std::string& icon, std::uint32_t size) {
  if (icon.empty()) return std::nullopt;
  QString name = QString::fromStdString(icon);
  // A theme icon's name is a plain name; one with a slash would lead the theme
  // lookup out of the icon folders.
  if (!name.startsWith('/') && name.contains('/')) return std::nullopt;
  QIcon themed = name.startsWith('/') ? QIcon(name) : QIcon::fromTheme(name);
  int edge = static_cast<int>(size);
  QPixmap pixmap = themed.isNull() ? QPixmap() : themed.pixmap(QSize(edge, edge), 1.0);
  if (pixmap.isNull()) return std::nullopt;

  QImage square(edge, edge, QImage::Format_ARGB32_Premultiplied);
  square.fill(Qt::transparent);
  {
    QImage scaled = pixmap.toImage().scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
