/*
 * Checks MacAppCatalogService against in-memory fakes: a dock whose candidates are the favourites,
 * a workspace that lists running apps, renders icons and logs each call, and a controllable clock.
 * CatalogFixture runs the service's coroutines to completion with runAwaitable, so each test calls
 * list and icon as plain functions. Tests then read the workspace's call log and the recorded
 * event strings, where newEvents returns only what came since the previous read. Together they pin
 * down the catalog cache lifetime, how favourites and running apps are merged and ordered, icon
 * size clamping, and the per-size icon cache with its failure retry.
 */
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "MacHostPlatform/Apps/AppCatalogFakes.hpp"

namespace vemora {
namespace {

using test::entryURL;
using test::regularApp;
using test::runAwaitable;
using ::testing::ElementsAre;

struct CatalogFixture : test::CatalogServiceTest {
  // Defaults match a plain poll: no icons and the cache allowed.
  std::vector<HostAppInfo> list(bool includeIcons = false, bool forceRefresh = false) {
    return runAwaitable(service.list(includeIcons, forceRefresh));
  }
  // Throws whatever the service throws, such as HostError for an unknown app.
  HostAppInfo icon(const std::string& appID, std::uint32_t size) { return runAwaitable(service.icon(appID, size)); }
  // Reduces apps to their ids so that ElementsAre checks order alone.
  static std::vector<std::string> ids(const std::vector<HostAppInfo>& apps) {
    std::vector<std::string> result;
    for (const auto& app : apps) result.push_back(app.appID);
    return result;
  }
};

// The rebuild timestamp is set when the rebuild is asked for, so the cache stays valid for 3000 ms
// from that point.
TEST_F(CatalogFixture, CachedCatalogLastsThreeSecondsFromTheRebuildRequest) {
  workspace->running = {regularApp("org.example.Editor.desktop", std::nullopt, "Editor")};
  workspace->clock = clock.get();

  // An empty cache forces a rebuild, which calls runningApplications once.
  list();
  EXPECT_THAT(recorded.newEvents(),
              ElementsAre("app.list:includeIcons=false:forceRefresh=false", "app.catalog.cache:hit=false:force=false",
                          "app.catalog.rebuild:count=1:ms=1.50"));
  // 2900 ms is under 3000, so the second list is served from the cache and the workspace is not
  // asked again.
  clock->advance(std::chrono::milliseconds(2900));
  list();
  EXPECT_THAT(recorded.newEvents(),
              ElementsAre("app.list:includeIcons=false:forceRefresh=false", "app.catalog.cache:hit=true:count=1"));
  EXPECT_EQ(workspace->count("runningApplications"), 1);

  // 2900 + 100 = 3000 ms, and a catalog that old counts as stale, so the list rebuilds.
  clock->advance(std::chrono::milliseconds(100));
  list();
  EXPECT_EQ(workspace->count("runningApplications"), 2);
  // Discards the events of that rebuild so the forced call's events can be read by position.
  recorded.newEvents();

  // The catalog was rebuilt only a moment ago, but forceRefresh ignores its age.
  list(false, true);
  EXPECT_EQ(workspace->count("runningApplications"), 3) << "a forced list rebuilds a fresh catalog";
  // Entry 0 is the app.list event, so the cache decision is entry 1.
  EXPECT_EQ(recorded.newEvents().at(1), "app.catalog.cache:hit=false:force=true");
}

TEST_F(CatalogFixture, UptimeGoingBackwardsCountsAsNoTime) {
  workspace->clock = clock.get();
  workspace->workTime = static_cast<std::uint64_t>(-1'000'000);  // wraps: the clock reads 1 ms earlier
  list();
  // A negative elapsed time is reported as 0.00 ms rather than a huge number; the count is 0
  // because nothing runs and there are no favourites.
  EXPECT_EQ(recorded.events().back(), "app.catalog.rebuild:count=0:ms=0.00");
}

// Favourites keep dock order, duplicates are dropped, and one without a name shows its id. Running
// apps that match no favourite are merged per identifier, sorted case-insensitively (apple,
// Banana, Sketch, zed) and appended. Accessory apps, apps with nothing to name them by, and the
// blank identifier are left out.
TEST_F(CatalogFixture, FavouritesComeFirstAndRunningAppsFollowOnceSortedByName) {
  dock->candidates = {
      {"org.example.Mail.desktop", "Mail", entryURL("/apps/org.example.Mail.desktop")},
      {std::nullopt, std::nullopt, entryURL("/apps/viewer.desktop")},                    // declares its identifier
      {"org.example.Mail.desktop", "Mail", entryURL("/apps/org.example.Mail.desktop")},  // kept and recent
      {"org.example.Gone.desktop", std::nullopt, std::nullopt},
  };
  // Metadata read from the entry file gives the unnamed favourite its identifier, and its name is
  // trimmed to "Viewer".
  workspace->metadata["/apps/viewer.desktop"] = {"org.example.Viewer.desktop", " Viewer \n"};
  auto mail = regularApp("org.example.Mail.desktop", "/apps/org.example.Mail.desktop", "Mail", 10);
  mail.isFocused = true;
  auto helper = regularApp("org.example.Helper.desktop", std::nullopt, "Helper", 11);
  helper.activationPolicy = MacRunningAppActivationPolicy::accessory;
  workspace->running = {
      regularApp("org.example.zed.desktop", std::nullopt, "zed", 1),
      mail,
      regularApp(std::nullopt, std::nullopt, "Banana", 2),
      regularApp("org.example.Viewer.desktop", "/apps/viewer.desktop", "Viewer", 3),
      regularApp("org.example.apple.desktop", std::nullopt, "apple", 4),
      regularApp("org.example.apple.desktop", std::nullopt, "apple", 5),  // a second instance
      helper,
      regularApp(std::nullopt, std::nullopt, std::nullopt, 6),  // nothing to name it by
      regularApp("  ", "/apps/blank.desktop", "Blank", 7),      // a blank identifier is not replaced
      regularApp(std::nullopt, "/apps/Sketch.desktop", std::nullopt, 8),
  };

  // Banana has no identifier, so its name stands as its id. Sketch has only an entry file, so its
  // path becomes its id.
  auto apps = list();
  EXPECT_THAT(ids(apps),
              ElementsAre("org.example.Mail.desktop", "org.example.Viewer.desktop", "org.example.Gone.desktop",
                          "org.example.apple.desktop", "Banana", "/apps/Sketch.desktop", "org.example.zed.desktop"));
  // Mail is running and focused, so both flags are true. A plain list carries no icon, so the PNG
  // is nullopt and the size 0.
  EXPECT_EQ(apps[0], (HostAppInfo{"org.example.Mail.desktop", "Mail", true, true, std::nullopt, 0}));
  EXPECT_EQ(apps[1], (HostAppInfo{"org.example.Viewer.desktop", "Viewer", true, false, std::nullopt, 0}));
  EXPECT_EQ(apps[2],
            (HostAppInfo{"org.example.Gone.desktop", "org.example.Gone.desktop", false, false, std::nullopt, 0}));
  // With no name, the display name is the entry file's name without ".desktop".
  EXPECT_EQ(apps[5].displayName, "Sketch");
}

// The running app's display name equals the favourite's id text, yet the two stay separate
// entries.
TEST_F(CatalogFixture, FavouriteMatchesRunningAppsOnlyByIdentifierOrEntryFile) {
  dock->candidates = {{"org.example.Tool.desktop", std::nullopt, std::nullopt}};
  workspace->running = {regularApp("org.example.Other.desktop", std::nullopt, "Tool", 1)};
  EXPECT_THAT(ids(list()), ElementsAre("org.example.Tool.desktop", "org.example.Other.desktop"));
}

// Notes, NOTES and notes compare equal ignoring case, so they keep their running order (b, a, d)
// after Apricot and cherry.
TEST_F(CatalogFixture, NamesDifferingOnlyInCaseKeepTheDesktopsOrder) {
  workspace->running = {
      regularApp("b.desktop", std::nullopt, "Notes", 1),   regularApp("c.desktop", std::nullopt, "cherry", 2),
      regularApp("a.desktop", std::nullopt, "NOTES", 3),   regularApp("d.desktop", std::nullopt, "notes", 4),
      regularApp("e.desktop", std::nullopt, "Apricot", 5),
  };
  EXPECT_THAT(ids(list()), ElementsAre("e.desktop", "c.desktop", "b.desktop", "a.desktop", "d.desktop"));
}

TEST_F(CatalogFixture, IconSizesAreClampedAndEveryEntryIsFoundByIdentifierOrPath) {
  dock->candidates = {{"org.example.Paint.desktop", "Paint", entryURL("/apps/paint.desktop")}};
  workspace->icons["/apps/paint.desktop"] = {0x89, 'P', 'N', 'G'};
  struct Case {
    std::uint32_t requested;
    std::uint32_t rendered;
  };
  // 0 means the default of 64. Requests below 16 rise to 16, and requests above 256 fall to 256.
  const std::vector<Case> cases = {{0, 64}, {8, 16}, {16, 16}, {128, 128}, {256, 256}, {300, 256}};
  bool byPath = false;
  for (auto c : cases) {
    // By identifier and by entry path in turn: both name the same entry.
    auto info = icon(byPath ? "/apps/paint.desktop" : "org.example.Paint.desktop", c.requested);
    // Alternates between looking up by identifier and by entry path, so each form is tried across
    // the cases.
    byPath = !byPath;
    EXPECT_EQ(info.iconSize, c.rendered) << c.requested;
    EXPECT_EQ(info.iconPNG, (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(info.appID, "org.example.Paint.desktop");
  }
  // Each size is rendered once; a second request for it is a hit.
  std::vector<std::string> renders;
  std::copy_if(workspace->calls.begin(), workspace->calls.end(), std::back_inserter(renders),
               [](const std::string& call) { return call.starts_with("iconPNG"); });
  // Six requests render only four sizes: 8 and 16 both become 16, and 256 and 300 both become 256,
  // so the second of each pair is a cache hit.
  EXPECT_THAT(renders, ElementsAre("iconPNG(/apps/paint.desktop,64)", "iconPNG(/apps/paint.desktop,16)",
                                   "iconPNG(/apps/paint.desktop,128)", "iconPNG(/apps/paint.desktop,256)"));
  auto events = recorded.events();
  // The 300 request is the only hit at 256, because the earlier request of 256 was the one that
  // rendered it.
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       "app.icon.cache:hit=true:status=success:appID=org.example.Paint.desktop:size=256:bytes=4"),
            1);

  EXPECT_THROW(
      {
        try {
          // An id matching neither an identifier nor an entry path fails with the id in the
          // message.
          icon("org.example.Missing.desktop", 64);
        } catch (const HostError& error) {
          EXPECT_EQ(error, HostError::operationFailed("App not found: org.example.Missing.desktop"));
          throw;
        }
      },
      HostError);
}

// With no entry file there is nothing to render, so no app.icon.cache event is recorded at all.
TEST_F(CatalogFixture, AnEntryWithoutFileHasNoIconAndTouchesNoCache) {
  dock->candidates = {{"org.example.Bare.desktop", "Bare", std::nullopt}};
  list();
  recorded.newEvents();
  auto info = icon("org.example.Bare.desktop", 64);
  // The answer is the catalog entry as it stands, with no PNG and size 0.
  EXPECT_EQ(info, (HostAppInfo{"org.example.Bare.desktop", "Bare", false, false, std::nullopt, 0}));
  EXPECT_THAT(recorded.newEvents(),
              ElementsAre("app.icon:org.example.Bare.desktop:size=64", "app.catalog.cache:hit=true:count=1"));
}

// A render that yields no bytes is cached as a failure for fifteen seconds, so repeated polls do
// not render it again.
TEST_F(CatalogFixture, AFailedRenderingIsRetriedAfterFifteenSeconds) {
  dock->candidates = {{"org.example.Blank.desktop", "Blank", entryURL("/apps/blank.desktop")}};
  workspace->clock = clock.get();
  auto first = list(true);
  // The failed render leaves the listed entry without an icon: size 0 and no PNG.
  EXPECT_EQ(first[0].iconSize, 0u);
  EXPECT_FALSE(first[0].iconPNG);
  EXPECT_THAT(recorded.newEvents(),
              ElementsAre("app.list:includeIcons=true:forceRefresh=false", "app.catalog.cache:hit=false:force=false",
                          "app.catalog.rebuild:count=1:ms=1.50",
                          "app.icon.cache:hit=false:appID=org.example.Blank.desktop:size=64",
                          "app.icon.encode:appID=org.example.Blank.desktop:size=64:bytes=0:ms=1.50"));

  // Still inside the fifteen seconds, so the request hits the cached failure and iconPNG is not
  // called again.
  clock->advance(std::chrono::milliseconds(14'900));
  icon("org.example.Blank.desktop", 64);
  EXPECT_EQ(recorded.events().back(), "app.icon.cache:hit=true:status=failure:appID=org.example.Blank.desktop:size=64");
  EXPECT_EQ(workspace->count("iconPNG"), 1);

  // Another 100 ms makes the fifteen seconds, so the failure has expired. The fake now has bytes
  // to return.
  clock->advance(std::chrono::milliseconds(100));
  workspace->icons["/apps/blank.desktop"] = {1, 2, 3};
  // A request of 0 defaults to 64, the same cache key as the failed render, so this is the retry.
  auto retried = icon("org.example.Blank.desktop", 0);
  EXPECT_EQ(workspace->count("iconPNG"), 2);
  EXPECT_EQ(retried.iconSize, 64u);
  EXPECT_EQ(recorded.events().back(), "app.icon.encode:appID=org.example.Blank.desktop:size=64:bytes=3:ms=1.50");
}

// Icons are put on the entries that list returns, not on the cached catalog.
TEST_F(CatalogFixture, ListedIconsAreAddedToCopiesOnly) {
  dock->candidates = {{"org.example.Paint.desktop", "Paint", entryURL("/apps/paint.desktop")}};
  workspace->icons["/apps/paint.desktop"] = {7};
  EXPECT_EQ(list(true)[0].iconSize, 64u);
  auto plain = list(false);
  EXPECT_FALSE(plain[0].iconPNG);
  EXPECT_EQ(plain[0].iconSize, 0u);
  // Both lists came from one catalog: the icon from the first never reached the cached entries the
  // second copied.
  EXPECT_EQ(workspace->count("runningApplications"), 1);
}

}  // namespace
}  // namespace vemora
