/*
 * Builds a catalog of applications from dock candidates and running regular applications, caches
 * it with an expiry, and serves listings and single icons from it. cachedCatalog answers from the
 * fresh cache or rebuilds through buildCatalog and resolveDockApp. A listing with icons spawns one
 * listIcon per entry, all sharing one deadline. Each icon goes through cachedIcon, which answers
 * from the icon cache or else joins or starts the single rendering for its key, and render stores
 * the result and wakes every waiter. cacheLock_ guards the catalog, and the Icons lock guards the
 * icon cache, the renderings map and the waiter counts.
 */
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "Base/Async/OneShot.hpp"
#include "Base/Async/Outcome.hpp"
#include "Base/Async/SpawnTask.hpp"
#include "Base/Async/WithLock.hpp"
#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/LocalizedNameCollation.hpp"
#include "MacHostPlatform/Apps/TextTrimming.hpp"

namespace vemora {

namespace {

// Bounds for an icon asked for alone; a size outside them is pulled to the nearer bound.
constexpr std::uint32_t minimumIconSize = 16;
constexpr std::uint32_t maximumIconSize = 256;

std::string boolText(bool value) { return value ? "true" : "false"; }

// Milliseconds with two decimals, written by a typed formatter.
std::string millisecondsText(std::uint64_t startNanoseconds, std::uint64_t endNanoseconds) {
  // A clock reading that went backwards gives 0.00 rather than a wrapped difference; 1,000,000 to
  // 3,456,789 ns gives 2.456789, written "2.46".
  double milliseconds =
      endNanoseconds < startNanoseconds ? 0.0 : static_cast<double>(endNanoseconds - startNanoseconds) / 1'000'000.0;
  // Even 2^64 ns is at most 17 characters in fixed notation, so the buffer never runs short.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// 0 means no preference and gives the list size, 64; otherwise 8 becomes 16, 1000 becomes 256 and
// 100 stays 100.
std::uint32_t clampedIconSize(std::uint32_t requested) {
  if (requested == 0) return MacAppCatalogService::listIconSize;
  return std::clamp(requested, minimumIconSize, maximumIconSize);
}

// True when any key was already claimed by an earlier entry, the test that keeps one application
// to one entry.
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

// Without bytes the info keeps what it had, so an entry built by appInfo keeps no icon and size 0.
HostAppInfo withIcon(HostAppInfo info, std::optional<Bytes> png, std::uint32_t size) {
  if (png) {
    info.iconPNG = std::move(png);
    info.iconSize = size;
  }
  return info;
}

}  // namespace

// An icon being rendered, awaited by all who ask for it meanwhile: a request
// for it alone until it ends, a list until the list is answered.
struct MacAppCatalogService::IconRendering {
  // Passed to the workspace's iconPNG; askAlone marks it when a lone request joins, and drop ends
  // it once the last list waiter gives up.
  IconDemand demand;
  // Set once by render with the PNG or its failure; every caller that joined waits on this same
  // one.
  OneShot<Outcome<std::optional<Bytes>>> done;
  // Every joining caller adds one, but only list callers whose time ran out take one off, so a
  // lone request keeps it above zero.
  std::size_t waiters = 0;  // under the icons' lock
};

// The icon cache and the renderings under way.
struct MacAppCatalogService::Icons {
  // Copies of the service's pointers, so the static icon coroutines need nothing but this struct.
  std::shared_ptr<EventRecorder> recorder;
  std::shared_ptr<MacAppCatalogWorkspace> workspace;
  std::shared_ptr<MacAppCatalogClock> clock;
  std::mutex lock;
  IconCache cache;
  // At most one rendering per key; a dropped one is replaced under the same key.
  std::unordered_map<IconCacheKey, std::shared_ptr<IconRendering>, IconCacheKeyHash> rendering;

  void record(const std::string& event) const { recorder->record(event); }
};

MacAppCatalogService::MacAppCatalogService(std::shared_ptr<EventRecorder> recorder,
                                           std::shared_ptr<DockAppSource> dockSource,
                                           std::shared_ptr<MacAppCatalogWorkspace> workspace,
                                           std::shared_ptr<MacAppCatalogClock> clock)
    : recorder_(std::move(recorder)),
      dockSource_(std::move(dockSource)),
      workspace_(std::move(workspace)),
      clock_(std::move(clock)),
      icons_(std::make_shared<Icons>()) {
  icons_->recorder = recorder_;
  icons_->workspace = workspace_;
  icons_->clock = clock_;
}

// No forced rebuild, so a catalog under 3 s old is reused.
asio::awaitable<std::vector<HostAppInfo>> MacAppCatalogService::list(bool includeIcons) {
  co_return co_await list(includeIcons, false);
}

asio::awaitable<std::vector<HostAppInfo>> MacAppCatalogService::list(bool includeIcons, bool forceRefresh) {
  record("app.list:includeIcons=" + boolText(includeIcons) + ":forceRefresh=" + boolText(forceRefresh));
  auto apps = co_await catalog(includeIcons, forceRefresh);
  // Only the public info leaves; the URL and running snapshot stay inside the catalog.
  std::vector<HostAppInfo> infos;
  infos.reserve(apps.size());
  for (auto& app : apps) infos.push_back(std::move(app.info));
  co_return infos;
}

asio::awaitable<HostAppInfo> MacAppCatalogService::icon(std::string appID, std::uint32_t preferredSize) {
  record("app.icon:" + appID + ":size=" + std::to_string(preferredSize));
  // A fresh catalog is reused, so an app missing from it is reported as not found without a
  // rebuild.
  auto apps = co_await cachedCatalog(false);
  auto entry = findEntry(apps, appID);
  if (!entry) throw HostError::operationFailed("App not found: " + appID);
  std::uint32_t size = clampedIconSize(preferredSize);
  // With no list deadline the request waits however long the rendering takes, and a render failure
  // is thrown to it.
  auto png = co_await cachedIcon(icons_, *entry, size, std::nullopt);
  co_return withIcon(std::move(entry->info), std::move(png), size);
}

// Returns a copy, so callers can move its info out while the catalog vector stays intact.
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
  // One slot per entry in the same order, so slot i belongs to apps[i]; an empty slot leaves that
  // entry without an icon.
  std::vector<std::optional<Bytes>> icons = co_await listIcons(apps);
  for (std::size_t index = 0; index < apps.size(); ++index) {
    apps[index].info = withIcon(std::move(apps[index].info), std::move(icons[index]), listIconSize);
  }
  co_return apps;
}

// The icons of one listing, each set as its rendering ends.
struct MacAppCatalogService::ListedIcons {
  // Guards icons and left, which late renderings still write after the listing has answered.
  std::mutex lock;
  std::vector<std::optional<Bytes>> icons;
  // Renderings not yet ended; the one that takes it to 0 sets done.
  std::size_t left = 0;
  OneShot<> done;
};

asio::awaitable<std::vector<std::optional<Bytes>>> MacAppCatalogService::listIcons(std::vector<CatalogApp> apps) {
  auto listed = std::make_shared<ListedIcons>();
  listed->icons.resize(apps.size());
  listed->left = apps.size();
  // With no apps no listIcon would ever set done, and the wait below would last the full 2.5 s.
  if (apps.empty()) co_return std::move(listed->icons);
  auto executor = co_await asio::this_coro::executor;
  // Taken once before spawning, so every icon of this listing waits until the same moment.
  auto answered = std::chrono::steady_clock::now() + listIconTime;
  for (std::size_t index = 0; index < apps.size(); ++index) {
    // Each task holds listed and icons_ by shared pointer, so it may finish after this listing has
    // returned.
    spawnTask(executor, listIcon(icons_, apps[index], listed, index, answered));
  }
  // False when the time ran out with renderings still under way.
  bool complete = co_await listed->done.waitFor(listIconTime);
  auto ready = [&] {
    if (!complete) record("app.list.icons:late=" + std::to_string(listed->left));
    return listed->icons;
  };
  // Copied under the lock rather than moved, since late tasks may still write their slots; icons
  // not in yet stay empty.
  co_return withLock(listed->lock, ready);
}

asio::awaitable<void> MacAppCatalogService::listIcon(std::shared_ptr<Icons> icons, CatalogApp app,
                                                     std::shared_ptr<ListedIcons> listed, std::size_t index,
                                                     std::chrono::steady_clock::time_point answered) {
  std::optional<Bytes> png = co_await cachedIcon(std::move(icons), std::move(app), listIconSize, answered);
  // Writing the slot and counting down under one lock keeps them in step: with 3 apps, left goes
  // 3, 2, 1, 0 and only the third finisher sets done.
  bool last = withLock(listed->lock, [&] {
    listed->icons[index] = std::move(png);
    return --listed->left == 0;
  });
  if (last) listed->done.set();
}

asio::awaitable<std::optional<Bytes>> MacAppCatalogService::cachedIcon(
    std::shared_ptr<Icons> icons, CatalogApp app, std::uint32_t size,
    std::optional<std::chrono::steady_clock::time_point> listAnswered) {
  // No entry file means nothing to render, and nothing is cached or recorded.
  if (!app.url) co_return std::nullopt;
  const std::string& appID = app.info.appID;
  IconCacheKey key{appID, app.url->path(), size};
  // Used for the lookup and passed to render as the moment the icon was asked for, the time stored
  // with the result.
  auto now = icons->clock->now();
  auto found = withLock(icons->lock, [&] { return icons->cache.lookup(key, now); });
  switch (found.kind) {
    case IconCacheLookup::Kind::hit:
      icons->record("app.icon.cache:hit=true:status=success:appID=" + appID + ":size=" + std::to_string(size) +
                    ":bytes=" + std::to_string(found.data.size()));
      co_return std::move(found.data);
    // A recent failure answers nothing without rendering again.
    case IconCacheLookup::Kind::recentFailure:
      icons->record("app.icon.cache:hit=true:status=failure:appID=" + appID + ":size=" + std::to_string(size));
      co_return std::nullopt;
    case IconCacheLookup::Kind::miss:
      break;
  }
  // Joins the rendering under way unless nobody waits for it any more.
  bool alone = !listAnswered.has_value();
  // Find-or-create and the count change share one lock, so two callers for one key cannot both
  // begin a rendering.
  auto [rendering, begun] = withLock(icons->lock, [&] {
    auto& slot = icons->rendering[key];
    // A slot the map just created is empty, so its first caller begins; a dropped rendering is
    // replaced rather than joined.
    bool begins = !slot || slot->demand.dropped();
    if (begins) slot = std::make_shared<IconRendering>();
    ++slot->waiters;
    if (alone) slot->demand.askAlone();
    return std::pair(slot, begins);
  });
  // Only the caller that began it spawns render, after the lock is released.
  if (begun) {
    icons->record("app.icon.cache:hit=false:appID=" + appID + ":size=" + std::to_string(size));
    auto executor = co_await asio::this_coro::executor;
    spawnTask(executor, render(icons, app, size, key, now, rendering));
  }
  if (alone) {
    // A lone request waits without limit, and a render failure reaches it as an exception.
    Outcome<std::optional<Bytes>> ending = co_await rendering->done.wait();
    if (ending.failure) std::rethrow_exception(ending.failure);
    co_return std::move(*ending.value);
  }
  // Floored at zero, so past the deadline the wait below only checks whether the rendering is
  // already done.
  auto left = std::max(std::chrono::steady_clock::duration::zero(), *listAnswered - std::chrono::steady_clock::now());
  std::optional<Outcome<std::optional<Bytes>>> ending = co_await rendering->done.waitFor(left);
  // A failed rendering leaves a list entry without an icon instead of failing the list.
  if (ending) co_return ending->value.value_or(std::nullopt);
  // The list is answered without it: once nobody else waits, it is dropped.
  withLock(icons->lock, [&] {
    // Two lists waiting on one rendering: the first to time out takes waiters from 2 to 1 and
    // leaves it, the second takes it to 0 and drops it unless it finished meanwhile.
    if (--rendering->waiters == 0 && !rendering->done.isSet()) rendering->demand.drop();
  });
  co_return std::nullopt;
}

asio::awaitable<void> MacAppCatalogService::render(std::shared_ptr<Icons> icons, CatalogApp app, std::uint32_t size,
                                                   IconCacheKey key, std::chrono::system_clock::time_point asked,
                                                   std::shared_ptr<IconRendering> rendering) {
  auto start = icons->clock->uptimeNanoseconds();
  Outcome<std::optional<Bytes>> ending =
      co_await outcomeOf(icons->workspace->iconPNG(*app.url, size, rendering->demand));
  auto end = icons->clock->uptimeNanoseconds();
  // Storing and erasing under one lock means a later caller finds the stored result instead of the
  // finished rendering.
  withLock(icons->lock, [&] {
    // A dropped rendering is no failure of the icon's: it is not remembered.
    if (!ending.failure && !rendering->demand.dropped()) icons->cache.store(key, *ending.value, asked);
    auto current = icons->rendering.find(key);
    // Erased only if the map still holds this very rendering; a dropped one may have been
    // replaced, and erasing the replacement would let another caller begin a duplicate.
    if (current != icons->rendering.end() && current->second == rendering) icons->rendering.erase(current);
  });
  std::optional<std::size_t> bytes;
  if (!ending.failure) bytes = *ending.value ? (*ending.value)->size() : 0;
  rendering->done.set(std::move(ending));
  // A failure leaves no encode record; a rendering that gave no PNG is recorded with 0 bytes.
  if (!bytes) co_return;
  icons->record("app.icon.encode:appID=" + app.info.appID + ":size=" + std::to_string(size) +
                ":bytes=" + std::to_string(*bytes) + ":ms=" + millisecondsText(start, end));
}

asio::awaitable<std::vector<CatalogApp>> MacAppCatalogService::cachedCatalog(bool forceRefresh) {
  // Taken before the rebuild, so expiry counts from the start: a 1 s build leaves the catalog
  // fresh for 2 s more.
  auto now = clock_->now();
  if (!forceRefresh) {
    if (auto fresh = cachedCatalogIfFresh(now)) {
      record("app.catalog.cache:hit=true:count=" + std::to_string(fresh->size()));
      co_return std::move(*fresh);
    }
  }
  record("app.catalog.cache:hit=false:force=" + boolText(forceRefresh));
  auto start = clock_->uptimeNanoseconds();
  // Overlapping callers that all miss each rebuild, and the last to finish stays cached.
  auto apps = co_await buildCatalog();
  auto end = clock_->uptimeNanoseconds();
  withLock(cacheLock_, [&] { catalogCache_ = CatalogCacheEntry{apps, now + catalogLifetime}; });
  record("app.catalog.rebuild:count=" + std::to_string(apps.size()) + ":ms=" + millisecondsText(start, end));
  co_return apps;
}

std::optional<std::vector<CatalogApp>> MacAppCatalogService::cachedCatalogIfFresh(
    std::chrono::system_clock::time_point now) {
  return withLock(cacheLock_, [&]() -> std::optional<std::vector<CatalogApp>> {
    // expiresAt <= now makes the exact expiry moment stale too.
    if (!catalogCache_ || catalogCache_->expiresAt <= now) return std::nullopt;
    return catalogCache_->apps;
  });
}

void MacAppCatalogService::invalidateCatalogCache(const std::string& reason) {
  // The next listing or lookup rebuilds.
  withLock(cacheLock_, [&] { catalogCache_.reset(); });
  record("app.catalog.cache.invalidate:reason=" + reason);
}

asio::awaitable<std::vector<CatalogApp>> MacAppCatalogService::buildCatalog() {
  auto candidates = co_await dockSource_->dockApps();
  auto running = co_await workspace_->runningApplications();
  std::vector<MacRunningAppSnapshot> regular;
  // Only regular applications take part; accessory, prohibited and unknown ones are filtered out
  // before both passes.
  std::copy_if(running.begin(), running.end(), std::back_inserter(regular), [](const MacRunningAppSnapshot& app) {
    return app.activationPolicy == MacRunningAppActivationPolicy::regular;
  });

  std::unordered_set<std::string> seen;
  std::vector<CatalogApp> result;
  // An entry sharing any key with an earlier one is skipped, else it claims all its keys, so a
  // dock entry wins over a running one and an earlier running one over a later.
  auto appendIfNew = [&seen, &result](CatalogApp entry) {
    auto keys = entry.identityKeys();
    if (sharesKey(keys, seen)) return;
    seen.insert(keys.begin(), keys.end());
    result.push_back(std::move(entry));
  };

  for (auto& candidate : candidates) {
    // Dock entries come first in the dock's order, resolved one after another; a candidate with no
    // identifier is left out.
    auto entry = co_await resolveDockApp(std::move(candidate), regular);
    if (entry) appendIfNew(std::move(*entry));
  }

  std::vector<MacRunningAppSnapshot> remaining;
  // Running apps that a dock entry already stands for are removed before sorting.
  std::copy_if(regular.begin(), regular.end(), std::back_inserter(remaining),
               [&seen](const MacRunningAppSnapshot& app) { return !sharesKey(app.identityKeys(), seen); });
  // A collator takes a while to make, and most polls have nothing to sort.
  if (remaining.size() > 1) {
    LocalizedNameCollation collation;
    // stable_sort keeps the workspace's order for names the collation ranks equal.
    std::stable_sort(remaining.begin(), remaining.end(),
                     [&collation](const MacRunningAppSnapshot& a, const MacRunningAppSnapshot& b) {
                       return collation.less(a.displayName(), b.displayName());
                     });
  }
  for (auto& app : remaining) {
    // The ID falls back from bundle identifier to bundle path to display name; one that trims to
    // nothing is skipped.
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
    // Checked again, since two leftover running apps may still share a key.
    appendIfNew(std::move(entry));
  }
  co_return result;
}

asio::awaitable<std::optional<CatalogApp>> MacAppCatalogService::resolveDockApp(
    DockAppCandidate candidate, std::vector<MacRunningAppSnapshot> runningApps) {
  std::optional<MacBundleMetadata> metadata;
  if (candidate.url) metadata = co_await workspace_->bundleMetadata(*candidate.url);

  // ID precedence: the dock's own identifier, then the entry file's, then the file path; blank
  // identifiers count as missing.
  std::optional<std::string> appID = nonBlankTrimmed(candidate.bundleIdentifier);
  if (!appID && metadata) appID = nonBlankTrimmed(metadata->bundleIdentifier);
  if (!appID && candidate.url) appID = candidate.url->path();
  if (!appID) co_return std::nullopt;

  // Matches by identifier, by the same URL, or by a path equal to an ID that fell back to it; the
  // first in workspace order wins.
  auto running = std::find_if(runningApps.begin(), runningApps.end(), [&](const MacRunningAppSnapshot& app) {
    return app.bundleIdentifier == *appID || (app.bundleURL && candidate.url && *app.bundleURL == *candidate.url) ||
           (app.bundleURL && app.bundleURL->path() == *appID);
  });
  std::optional<MacRunningAppSnapshot> runningApp;
  if (running != runningApps.end()) runningApp = *running;

  // Name precedence: dock, entry file, file name without extension, running app, and failing all
  // the untrimmed ID.
  std::optional<std::string> displayName = nonBlankTrimmed(candidate.displayName);
  if (!displayName && metadata) displayName = nonBlankTrimmed(metadata->displayName);
  if (!displayName && candidate.url) displayName = candidate.url->lastPathComponentDeletingExtension();
  if (!displayName && runningApp) displayName = runningApp->displayName();

  std::optional<FileURL> url = candidate.url;
  // A candidate with no URL borrows the running app's, so it can still be launched and get an
  // icon.
  if (!url && runningApp) url = runningApp->bundleURL;

  // The path fallback was not trimmed above; an ID that trims to nothing drops the candidate.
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
