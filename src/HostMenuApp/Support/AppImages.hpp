#pragma once

#include <QIcon>
#include <QString>

namespace vemora {

class AppImages {
 public:
  static constexpr int menuBarPoints = 18;

  // The tray icon, made once: the template artwork built into the program.
  static const QIcon& menuBar();

  // The tray icon from the artwork at `templatePath` (18 × 18 points, with an
  // "@2x" file beside it for dense screens), marked as a mask so that the
  // desktop may tint it. Without usable artwork, the icon theme's pointing-device
  // icon; without that either, a plain drawn mark, since a tray entry without an
  // icon is not shown at all.
  static QIcon menuBarFrom(const QString& templatePath);
};

}  // namespace vemora
