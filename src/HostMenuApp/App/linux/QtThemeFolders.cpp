#include "HostMenuApp/App/linux/QtThemeFolders.hpp"

#include <QIcon>
#include <QStringList>

#include "Base/Support/ProcessOnlyEnvironment.hpp"

namespace vemora {

void keepQtOutOfThemeFolders() {
  // An empty list would make Qt fall back to the desktop's folders: the one
  // folder named is in Qt's resources, which never wait.
  const QStringList resourcesOnly{QStringLiteral(":/icons")};
  QIcon::setThemeSearchPaths(resourcesOnly);
  QIcon::setFallbackSearchPaths(resourcesOnly);
  // No file lies below /dev/null, which is no folder: each look there fails at
  // once (an empty path would still be searched, as the root folder). A cursor
  // not found is one of the X server's own. Programs we start get the desktop's
  // cursors back.
  setForThisProcessOnly("XCURSOR_PATH", "/dev/null");
}

}  // namespace vemora
