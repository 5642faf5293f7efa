#include "HostMenuApp/Support/AppImages.hpp"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

namespace vemora {
namespace {

constexpr char kMenuBarTemplate[] = ":/VemoraHostMenuApp/VemoraMenuBarTemplate.png";
// The freedesktop icon name nearest to a pointer sending out rays.
constexpr char kThemeFallback[] = "input-mouse";

QIcon drawnMark() {
  QPixmap pixmap(AppImages::menuBarPoints * 2, AppImages::menuBarPoints * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 1.5));
  painter.setBrush(Qt::darkGray);
  painter.drawEllipse(QRectF(2, 2, AppImages::menuBarPoints - 4, AppImages::menuBarPoints - 4));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

const QIcon& AppImages::menuBar() {
  // Never destroyed: the tray may use it until the very end of the process,
  // after the application object that its pixmaps belong to is gone.
  static const QIcon* icon = new QIcon(menuBarFrom(kMenuBarTemplate));
  return *icon;
}

QIcon AppImages::menuBarFrom(const QString& templatePath) {
  if (QImageReader(templatePath).canRead()) {
    QIcon icon(templatePath);
    // Qt looks for the "@2x" file by itself only on a dense screen; trays that
    // draw icons larger than 18 pixels want it on any screen.
    QFileInfo file(templatePath);
    QString dense = file.path() + "/" + file.completeBaseName() + "@2x." + file.suffix();
    if (QImageReader(dense).canRead()) icon.addFile(dense);
    icon.setIsMask(true);
    return icon;
  }
  // Found and read by our own lookup, as every icon file from outside: Qt's theme
  // loader would open whatever lies there and could wait on it for ever. On the
  // GUI thread, since this is rare and its opens never wait.
  IconThemeLookup themes(IconThemeLookup::standardBaseDirectories());
  auto themed = themes.find(kThemeFallback, IconThemeLookup::currentThemeName(), menuBarPoints * 2);
  if (themed) return QIcon(QPixmap::fromImage(*themed));
  return drawnMark();
}

}  // namespace vemora
