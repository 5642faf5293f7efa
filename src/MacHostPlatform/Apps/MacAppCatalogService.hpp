#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MacHostCore/PlatformInterfaces/AppCatalogService.hpp"
#include "MacHostPlatform/Apps/CatalogApp.hpp"
#include "MacHostPlatform/Apps/DockAppSource.hpp"
#include "MacHostPlatform/Apps/IconCache.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogClock.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogWorkspace.hpp"
#include "MacHostPlatform/EventRecorder.hpp"

namespace vemora {

// The phone's view of the desktop's applications: the user's favourites in their
// order, then every other running application sorted by name, each once. The
// catalog is cached for 3 s; icons are rendered on demand and cached (a failed
// rendering is retried after 15 s at the earliest). Launching, activating and
// closing act on entries of the cached catalog and drop it on success, so the next
// listing shows the new running state. Every step is written to the event log.
//
// A listing with icons renders them all at once (the workspace bounds how many
// decode at a time) and waits for them `listIconTime` at most: an icon not ready
// by then is left out, and the phone may ask for it alone. One icon is rendered
// once however many ask for it meanwhile; a rendering that nobody waits for any
// more (only answered lists asked for it) is dropped (IconDemand), and one that
// a request waits for alone goes before the icons of lists.
//
// Operations run on the caller's executor and may overlap; each lock guards its
// cache only, never across a suspension or a call out.
class MacAppCatalogService final : public AppCatalogService {
 public:
  static constexpr std::chrono::milliseconds catalogLifetime{3000};
  static constexpr std::uint32_t listIconSize = 64;
  // Within the 3 s a listing is answered in, with time for the catalog.
  static constexpr std::chrono::milliseconds listIconTime{2500};

  MacAppCatalogService(std::shared_ptr<EventRecorder> recorder, std::shared_ptr<DockAppSource> dockSource,
                       std::shared_ptr<MacAppCatalogWorkspace> workspace, std::shared_ptr<MacAppCatalogClock> clock);

  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons) override;
  asio::awaitable<std::vector<HostAppInfo>> list(bool includeIcons, bool forceRefresh) override;
  asio::awaitable<HostAppInfo> icon(std::string appID, std::uint32_t preferredSize) override;
  asio::awaitable<void> launch(std::string appID) override;
  asio::awaitable<void> activate(std::string appID) override;
  asio::awaitable<void> close(std::string appID, bool force) override;

 private:
  asio::awaitable<std::vector<CatalogApp>> catalog(bool includeIcons, bool forceRefresh);
  struct IconRendering;
  struct Icons;
  struct ListedIcons;
  // The icons of `apps` at the list's size that are ready within `listIconTime`.
  asio::awaitable<std::vector<std::optional<Bytes>>> listIcons(std::vector<CatalogApp> apps);
  static asio::awaitable<void> listIcon(std::shared_ptr<Icons> icons, CatalogApp app,
                                        std::shared_ptr<ListedIcons> listed, std::size_t index,
                                        std::chrono::steady_clock::time_point answered);
  // The icon from the cache, or rendered: waited for until it ends when it is
  // asked alone, or until the list is `listAnswered`.
  static asio::awaitable<std::optional<Bytes>> cachedIcon(
      std::shared_ptr<Icons> icons, CatalogApp app, std::uint32_t size,
      std::optional<std::chrono::steady_clock::time_point> listAnswered);
  // Renders the icon into the cache, unless it is dropped, and hands it to its waiters.
  static asio::awaitable<void> render(std::shared_ptr<Icons> icons, CatalogApp app, std::uint32_t size,
                                      IconCacheKey key, std::chrono::system_clock::time_point asked,
                                      std::shared_ptr<IconRendering> rendering);
  asio::awaitable<std::vector<CatalogApp>> cachedCatalog(bool forceRefresh);
  std::optional<std::vector<CatalogApp>> cachedCatalogIfFresh(std::chrono::system_clock::time_point now);
  asio::awaitable<std::vector<CatalogApp>> buildCatalog();
  asio::awaitable<std::optional<CatalogApp>> resolveDockApp(DockAppCandidate candidate,
                                                            std::vector<MacRunningAppSnapshot> runningApps);
  void invalidateCatalogCache(const std::string& reason);
  // The catalog entry of a running application, rebuilding the catalog once before
  // giving up.
  asio::awaitable<CatalogApp> findRunningApp(std::string appID);
  void record(const std::string& event) const { recorder_->record(event); }
  // The first entry whose identifier, or whose entry file's path, is `appID`.
  static std::optional<CatalogApp> findEntry(const std::vector<CatalogApp>& apps, const std::string& appID);

  std::shared_ptr<EventRecorder> recorder_;
  std::shared_ptr<DockAppSource> dockSource_;
  std::shared_ptr<MacAppCatalogWorkspace> workspace_;
  std::shared_ptr<MacAppCatalogClock> clock_;

  std::mutex cacheLock_;
  std::optional<CatalogCacheEntry> catalogCache_;
  // Shared with the renderings, which may outlast the listing that began them.
  std::shared_ptr<Icons> icons_;
};

}  // namespace vemora
