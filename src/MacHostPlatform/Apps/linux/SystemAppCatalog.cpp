/*
 * Assembles the catalog service so that one platform thread and one GLib signal inbox are shared:
 * the desktop entry index, the favourites and the window workspace all see changes and do their
 * work on that same thread.
 */
#include "MacHostPlatform/Apps/linux/SystemAppCatalog.hpp"

#include "MacHostPlatform/Apps/DockPreferencesAppSource.hpp"
#include "MacHostPlatform/Apps/linux/DesktopFavouritesPreferences.hpp"
#include "MacHostPlatform/Apps/linux/EwmhAppCatalogWorkspace.hpp"

namespace vemora {

std::shared_ptr<MacAppCatalogService> makeSystemAppCatalogService(std::shared_ptr<EventRecorder> recorder) {
  auto thread = std::make_shared<PlatformThread>(ThreadName("vemora-apps"));
  // Where GIO announces changed entries and favourites, delivered on `thread`.
  auto changes = std::make_shared<GLibSignalInbox>();
  // The index is built first because both the favourites and the workspace take it.
  auto index = std::make_shared<DesktopEntryIndex>(changes);
  auto favourites = std::make_shared<DesktopFavouritesPreferences>(thread, index, changes);
  return std::make_shared<MacAppCatalogService>(
      std::move(recorder), std::make_shared<DockPreferencesAppSource>(favourites),
      std::make_shared<EwmhAppCatalogWorkspace>(thread, index), std::make_shared<SystemMacAppCatalogClock>());
}

}  // namespace vemora
