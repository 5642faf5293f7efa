#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/LocalizedNameCollation.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

constexpr std::uint32_t minimumIconSize = 16;
constexpr std::uint32_t maximumIconSize = 256;

std::string boolText(bool value) { return value ? "true" : "false"; }

// Milliseconds with two decimals, written by a typed formatter.
std::string millisecondsText(std::uint64_t startNanoseconds, std::uint64_t endNanoseconds) {
  double milliseconds =
      endNanoseconds < startNanoseconds ? 0.0 : static_cast<double>(endNanoseconds - startNanoseconds) / 1'000'000.0;
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

std::uint32_t clampedIconSize(std::uint32_t requested) {
  if (requested == 0) return MacAppCatalogService::listIconSize;
  return std::clamp(requested, minimumIconSize, maximumIconSize);
}

bool sharesKey(const AppIdentityKeys& keys, const std::unordered_set<std::string>& seen) {
  return std::any_of(keys.begin(), keys.end(), [&seen](const std::string& key) { return seen.contains(key); });
}

// An entry as the catalog builds it: never with an icon.
HostAppInfo appInfo(std::string appID, std::string displayName, bool isRunning, bool isFocused) {
  return {.appID = std::move(appID),
          .displayName = std::move(displayName),
          .isRunning = isRunning,
          .isFocused = isFocused,
          .iconPNG = std::nullopt,
          .iconSize = 0};
}

HostAppInfo withIcon(HostAppInfo info, std::optional<Bytes> png, std::uint32_t size) {
  if (png) {
    info.iconPNG = std::move(png);
    info.iconSize = size;
  }
  return info;
}

}  // namespace

MacAppCatalogService::MacAppCatalogService(std::shared_ptr<EventRecorder> recorder,
                                           std::shared_ptr<DockAppSource> dockSource,
                                           std::shared_ptr<MacAppCatalogWorkspace> workspace,
                                           std::shared_ptr<MacAppCatalogClock> clock)
    : recorder_(std::move(recorder)),
      dockSource_(std::move(dockSource)),
      workspace_(std::move(workspace)),
      clock_(std::move(clock)) {}

asio::awaitable<std::vector<HostAppInfo>> MacAppCatalogService::list(bool includeIcons) {
  co_return co_await list(includeIcons, false);
}

asio::awaitable<std::vector<HostAppInfo>> MacAppCatalogService::list(bool includeIcons, bool forceRefresh) {
  record("app.list:includeIcons=" + boolText(includeIcons) + ":forceRefresh=" + boolText(forceRefresh));
  auto apps = co_await catalog(includeIcons, forceRefresh);
  std::vector<HostAppInfo> infos;
  infos.reserve(apps.size());
  for (auto& app : apps) infos.push_back(std::move(app.info));
  co_return infos;
}

asio::awaitable<HostAppInfo> MacAppCatalogService::icon(std::string appID, std::uint32_t preferredSize) {
  record("app.icon:" + appID + ":size=" + std::to_string(preferredSize));
  auto apps = co_await cachedCatalog(false);
  auto entry = findEntry(apps, appID);
  if (!entry) throw HostError::operationFailed("App not found: " + appID);
  std::uint32_t size = clampedIconSize(preferredSize);
  auto png = co_await cachedIcon(*entry, size);
  co_return withIcon(std::move(entry->info), std::move(png), size);
}

std::optional<CatalogApp> MacAppCatalogService::findEntry(const std::vector<CatalogApp>& apps,
                                                          const std::string& appID) {
  auto found = std::find_if(apps.begin(), apps.end(), [&appID](const CatalogApp& app) {
    return app.info.appID == appID || (app.url && app.url->path() == appID);
  });
  if (found == apps.end()) return std::nullopt;
  return *found;
}

asio::awaitable<std::vector<CatalogApp>> MacAppCatalogService::catalog(bool includeIcons, bool forceRefresh) {
  auto apps = co_await cachedCatalog(forceRefresh);
  if (!includeIcons) co_return apps;
  for (auto& app : apps) {
    auto png = co_await cachedIcon(app, listIconSize);
    app.info = withIcon(std::move(app.info), std::move(png), listIconSize);
  }
  co_return apps;
}

asio::awaitable<std::optional<Bytes>> MacAppCatalogService::cachedIcon(CatalogApp app, std::uint32_t size) {
  if (!app.url) co_return std::nullopt;
  const std::string& appID = app.info.appID;
  IconCacheKey key{appID, app.url->path(), size};
  auto now = clock_->now();
  auto found = iconCacheLookup(key, now);
  switch (found.kind) {
    case IconCacheLookup::Kind::hit:
      record("app.icon.cache:hit=true:status=success:appID=" + appID + ":size=" + std::to_string(size) +
             ":bytes=" + std::to_string(found.data.size()));
      co_return std::move(found.data);
    case IconCacheLookup::Kind::recentFailure:
      record("app.icon.cache:hit=true:status=failure:appID=" + appID + ":size=" + std::to_string(size));
      co_return std::nullopt;
    case IconCacheLookup::Kind::miss:
      break;
  }
  record("app.icon.cache:hit=false:appID=" + appID + ":size=" + std::to_string(size));
  auto start = clock_->uptimeNanoseconds();
  auto png = co_await workspace_->iconPNG(*app.url, size);
  auto end = clock_->uptimeNanoseconds();
  storeIcon(png, key, now);
  record("app.icon.encode:appID=" + appID + ":size=" + std::to_string(size) +
         ":bytes=" + std::to_string(png ? png->size() : 0) + ":ms=" + millisecondsText(start, end));
  co_return png;
}

asio::awaitable<std::vector<CatalogApp>> MacAppCatalogService::cachedCatalog(bool forceRefresh) {
  auto now = clock_->now();
  if (!forceRefresh) {
    if (auto fresh = cachedCatalogIfFresh(now)) {
      record("app.catalog.cache:hit=true:count=" + std::to_string(fresh->size()));
      co_return std::move(*fresh);
    }
  }
  record("app.catalog.cache:hit=false:force=" + boolText(forceRefresh));
  auto start = clock_->uptimeNanoseconds();
  auto apps = co_await buildCatalog();
  auto end = clock_->uptimeNanoseconds();
  withLock(cacheLock_, [&] { catalogCache_ = CatalogCacheEntry{apps, now + catalogLifetime}; });
  record("app.catalog.rebuild:count=" + std::to_string(apps.size()) + ":ms=" + millisecondsText(start, end));
  co_return apps;
}

std::optional<std::vector<CatalogApp>> MacAppCatalogService::cachedCatalogIfFresh(
    std::chrono::system_clock::time_point now) {
  return withLock(cacheLock_, [&]() -> std::optional<std::vector<CatalogApp>> {
    if (!catalogCache_ || catalogCache_->expiresAt <= now) return std::nullopt;
    return catalogCache_->apps;
  });
}

void MacAppCatalogService::invalidateCatalogCache(const std::string& reason) {
  withLock(cacheLock_, [&] { catalogCache_.reset(); });
  record("app.catalog.cache.invalidate:reason=" + reason);
}

IconCacheLookup MacAppCatalogService::iconCacheLookup(const IconCacheKey& key,
                                                      std::chrono::system_clock::time_point now) {
  return withLock(cacheLock_, [&] { return iconCache_.lookup(key, now); });
}

void MacAppCatalogService::storeIcon(std::optional<Bytes> png, const IconCacheKey& key,
                                     std::chrono::system_clock::time_point now) {
  withLock(cacheLock_, [&] { iconCache_.store(key, std::move(png), now); });
}

asio::awaitable<std::vector<CatalogApp>> MacAppCatalogService::buildCatalog() {
  auto candidates = co_await dockSource_->dockApps();
  auto running = co_await workspace_->runningApplications();
  std::vector<MacRunningAppSnapshot> regular;
  std::copy_if(running.begin(), running.end(), std::back_inserter(regular), [](const MacRunningAppSnapshot& app) {
    return app.activationPolicy == MacRunningAppActivationPolicy::regular;
  });

  std::unordered_set<std::string> seen;
  std::vector<CatalogApp> result;
  auto appendIfNew = [&seen, &result](CatalogApp entry) {
    auto keys = entry.identityKeys();
    if (sharesKey(keys, seen)) return;
    seen.insert(keys.begin(), keys.end());
    result.push_back(std::move(entry));
  };

  for (auto& candidate : candidates) {
    auto entry = co_await resolveDockApp(std::move(candidate), regular);
    if (entry) appendIfNew(std::move(*entry));
  }

  std::vector<MacRunningAppSnapshot> remaining;
  std::copy_if(regular.begin(), regular.end(), std::back_inserter(remaining),
               [&seen](const MacRunningAppSnapshot& app) { return !sharesKey(app.identityKeys(), seen); });
  // A collator takes a while to make, and most polls have nothing to sort.
  if (remaining.size() > 1) {
    LocalizedNameCollation collation;
    std::stable_sort(remaining.begin(), remaining.end(),
                     [&collation](const MacRunningAppSnapshot& a, const MacRunningAppSnapshot& b) {
                       return collation.less(a.displayName(), b.displayName());
                     });
  }
  for (auto& app : remaining) {
    std::string rawID = app.bundleIdentifier ? *app.bundleIdentifier
                        : app.bundleURL      ? app.bundleURL->path()
                                             : app.displayName();
    std::string appID = trimmed(rawID);
    if (appID.empty()) continue;
    CatalogApp entry{
        .info = appInfo(appID, app.displayName(), true, app.isFocused),
        .url = app.bundleURL,
        .runningApp = app,
    };
    appendIfNew(std::move(entry));
  }
  co_return result;
}

asio::awaitable<std::optional<CatalogApp>> MacAppCatalogService::resolveDockApp(
    DockAppCandidate candidate, std::vector<MacRunningAppSnapshot> runningApps) {
  std::optional<MacBundleMetadata> metadata;
  if (candidate.url) metadata = co_await workspace_->bundleMetadata(*candidate.url);

  std::optional<std::string> appID = nonBlankTrimmed(candidate.bundleIdentifier);
  if (!appID && metadata) appID = nonBlankTrimmed(metadata->bundleIdentifier);
  if (!appID && candidate.url) appID = candidate.url->path();
  if (!appID) co_return std::nullopt;

  auto running = std::find_if(runningApps.begin(), runningApps.end(), [&](const MacRunningAppSnapshot& app) {
    return app.bundleIdentifier == *appID || (app.bundleURL && candidate.url && *app.bundleURL == *candidate.url) ||
           (app.bundleURL && app.bundleURL->path() == *appID);
  });
  std::optional<MacRunningAppSnapshot> runningApp;
  if (running != runningApps.end()) runningApp = *running;

  std::optional<std::string> displayName = nonBlankTrimmed(candidate.displayName);
  if (!displayName && metadata) displayName = nonBlankTrimmed(metadata->displayName);
  if (!displayName && candidate.url) displayName = candidate.url->lastPathComponentDeletingExtension();
  if (!displayName && runningApp) displayName = runningApp->displayName();

  std::optional<FileURL> url = candidate.url;
  if (!url && runningApp) url = runningApp->bundleURL;

  std::string identifier = trimmed(*appID);
  if (identifier.empty()) co_return std::nullopt;
  bool isFocused = runningApp && runningApp->isFocused;
  co_return CatalogApp{
      .info = appInfo(identifier, displayName.value_or(*appID), runningApp.has_value(), isFocused),
      .url = std::move(url),
      .runningApp = std::move(runningApp),
  };
}

}  // namespace vemora
