#pragma once

#include <memory>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogWorkspace.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"
#include "MacHostPlatform/Apps/linux/IconRenderThreads.hpp"
#include "MacHostPlatform/Apps/linux/IconThemeLookup.hpp"

namespace vemora {

// The desktop as the catalog sees it on X11: running applications are the window
// manager's client windows grouped by process and matched to installed desktop
// entries; an application is activated and closed through window manager requests;
// entries are launched through GIO; icons are found in the icon theme by our own
// lookup, which asks the GUI thread only for the current theme's name. X11 and GIO
// work runs on `thread`; icons are looked up, read and drawn on threads of their
// own (IconRenderThreads). Without an X display it still constructs, and calls that need the display
// throw HostError::unsupported.
//
// The running applications follow the X server's change events, so listing them
// asks the server nothing once the first listing has connected. A forced close
// signals a process only when the X server itself names it as the maker of the
// application's windows.
//
// Activation never yields focus the way some desktops hand it over between
// applications: it answers alreadyFocused, direct, failed or notFound.
class EwmhAppCatalogWorkspace final : public MacAppCatalogWorkspace {
 public:
  EwmhAppCatalogWorkspace(std::shared_ptr<PlatformThread> thread, std::shared_ptr<DesktopEntryIndex> index);
  ~EwmhAppCatalogWorkspace() override;

  asio::awaitable<std::vector<MacRunningAppSnapshot>> runningApplications() override;
  asio::awaitable<MacBundleMetadata> bundleMetadata(FileURL url) override;
  asio::awaitable<std::optional<Bytes>> iconPNG(FileURL url, std::uint32_t size, IconDemand demand) override;
  asio::awaitable<void> openApplication(FileURL url, bool activates, bool addsToRecentItems) override;
  asio::awaitable<MacAppActivationStage> activateApplication(MacAppControlTarget target) override;
  asio::awaitable<std::optional<bool>> terminateApplication(MacAppControlTarget target, bool force) override;

 private:
  class Desktop;  // lives on the platform thread
  struct WatchedApps;

  // Any thread, without blocking: what the X server's last event left, grouped by
  // entries still current (nothing on the desktop changes between the X server's
  // events, nor in the entries between GIO's announcements), so that a poll wakes
  // no other thread; nothing when only the platform thread can answer.
  std::optional<std::vector<MacRunningAppSnapshot>> currentRunningApplications();

  std::shared_ptr<PlatformThread> thread_;
  std::shared_ptr<DesktopEntryIndex> index_;
  std::shared_ptr<WatchedApps> watched_;
  std::shared_ptr<IconThemeLookup> themes_;  // used on `thread`
  std::shared_ptr<Desktop> desktop_;
  // Last, so that the icons under way end first.
  std::unique_ptr<IconRenderThreads> iconThreads_;
};

}  // namespace vemora
