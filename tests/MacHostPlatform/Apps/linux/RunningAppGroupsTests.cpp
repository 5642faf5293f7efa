/*
 * Builds X11 windows and desktop entries in memory and checks how running applications are derived
 * from them. matchingDesktopEntry pairs one window with an installed entry, ignoring case.
 * groupRunningApps turns the windows into groups by process on this host, and its result feeds
 * runningAppSnapshots, findRunningApp and stillRunsAs, so each test groups first. The snapshot
 * tests rely on groups keeping the order of their first windows.
 */
#include "MacHostPlatform/Apps/linux/RunningAppGroups.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemora {
namespace {

// Windows are on this machine by default. Any other client machine makes their pid unusable here.
constexpr const char* thisHost = "workstation";

// A nullopt machine leaves clientMachine empty, as for a window that names no host.
EwmhWindow window(unsigned long id, std::optional<std::int32_t> pid, std::string instanceName, std::string className,
                  std::optional<std::string> machine = thisHost) {
  EwmhWindow result;
  result.id = id;
  result.pid = pid;
  result.clientMachine = std::move(machine);
  result.instanceName = std::move(instanceName);
  result.className = std::move(className);
  return result;
}

// Each entry's path is the applications folder followed by its id, and every entry has no icon and
// is shown in menus.
DesktopEntry entry(std::string id, std::string name, std::optional<std::string> startupWMClass = std::nullopt) {
  return {.id = id,
          .path = "/usr/share/applications/" + id,
          .name = std::move(name),
          .startupWMClass = std::move(startupWMClass),
          .icon = std::nullopt,
          .noDisplay = false};
}

// Editor has no StartupWMClass, so it can only be matched through its id.
const std::vector<DesktopEntry> installed = {
    entry("chromium.desktop", "Chromium", "chromium"),
    entry("debian-xterm.desktop", "XTerm", "XTerm"),
    entry("org.example.Editor.desktop", "Editor"),
    entry("vemora-test-app.desktop", "Vemora Test App", "VemoraTestApp"),
};

TEST(RunningAppGroups, WindowsMatchDesktopEntriesWithoutRegardToCase) {
  struct Case {
    const char* name;
    EwmhWindow window;
    std::optional<std::string> entryId;
  };
  // The application id is lower case, yet it matches the entry id org.example.Editor.desktop.
  auto withApplicationId = window(1, 1, "editor-bin", "Editor-bin");
  withApplicationId.applicationId = "org.example.editor";
  // The second case shows order. The instance "xterm" would match XTerm's StartupWMClass, but the
  // class "VemoraTestApp" is tried first and wins.
  const std::vector<Case> cases = {
      {"StartupWMClass against the class", window(1, 1, "chromium-browser", "Chromium"), "chromium.desktop"},
      {"StartupWMClass against the class first", window(1, 1, "xterm", "VemoraTestApp"), "vemora-test-app.desktop"},
      {"StartupWMClass against the instance", window(1, 1, "vemoratestapp", "Other"), "vemora-test-app.desktop"},
      {"the toolkit's application id", withApplicationId, "org.example.Editor.desktop"},
      {"a class naming the desktop id", window(1, 1, "editor-bin", "ORG.EXAMPLE.EDITOR"), "org.example.Editor.desktop"},
      {"no match", window(1, 1, "calc", "Calc"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto matched = matchingDesktopEntry(c.window, installed);
    EXPECT_EQ(matched ? std::optional(matched->id) : std::nullopt, c.entryId) << c.name;
  }
}

TEST(RunningAppGroups, SnapshotsGroupWindowsByProcessOnThisMachine) {
  auto hiddenTerminal = window(20, 200, "xterm", "XTerm");
  hiddenTerminal.hidden = true;
  auto panel = window(30, 300, "panel", "Panel");
  panel.inTaskbar = false;
  auto editorMinimised = window(11, 100, "editor", "org.example.Editor");
  editorMinimised.hidden = true;
  std::vector<EwmhWindow> windows = {
      window(10, 100, "editor", "org.example.Editor"),
      hiddenTerminal,
      editorMinimised,
      panel,
      window(40, 100, "chromium", "Chromium", "elsewhere"),  // pid 100 of another machine
      window(50, std::nullopt, "oldapp", "OldApp", std::nullopt),
      window(51, std::nullopt, "oldapp", "OldApp", std::nullopt),
      window(60, 600, "editor", "org.example.Editor"),  // a second instance
  };
  auto groups = groupRunningApps(windows, installed, thisHost);
  // Eight windows give six groups. The two pid-100 editor windows join, and so do the two pid-less
  // OldApp windows. The remote chromium stays apart despite sharing pid 100.
  ASSERT_EQ(groups.size(), 6u);
  // 11 is the minimised editor window. Focus then marks both editor groups, since they share a
  // desktop entry.
  auto apps = runningAppSnapshots(groups, 11);

  EXPECT_EQ(apps[0].bundleIdentifier, "org.example.Editor.desktop");
  EXPECT_EQ(apps[0].bundleURL->path(), "/usr/share/applications/org.example.Editor.desktop");
  EXPECT_EQ(apps[0].localizedName, "Editor");
  EXPECT_EQ(apps[0].processIdentifier, 100);
  EXPECT_TRUE(apps[0].isFocused);
  EXPECT_FALSE(apps[0].isHidden) << "one of its two windows is shown";
  EXPECT_TRUE(apps[5].isFocused) << "the same desktop entry is the same application";

  EXPECT_TRUE(apps[1].isHidden);
  EXPECT_FALSE(apps[1].isFocused);
  // The panel is kept off the taskbar, which makes it an accessory. With no desktop entry it is
  // named after its class.
  EXPECT_EQ(apps[2].activationPolicy, MacRunningAppActivationPolicy::accessory);
  EXPECT_EQ(apps[2].localizedName, "Panel");
  EXPECT_EQ(apps[2].bundleIdentifier, std::nullopt);

  EXPECT_EQ(apps[3].bundleIdentifier, "chromium.desktop");
  EXPECT_EQ(apps[3].processIdentifier, std::nullopt) << "a pid of another machine is not ours to use";
  EXPECT_EQ(groups[4].windows.size(), 2u) << "windows without a pid group by class";
  EXPECT_EQ(apps[4].activationPolicy, MacRunningAppActivationPolicy::regular);
  EXPECT_EQ(apps[4].localizedName, "OldApp");

  // With no focused window, no snapshot is focused.
  auto noFocus = runningAppSnapshots(groups, std::nullopt);
  EXPECT_TRUE(std::none_of(noFocus.begin(), noFocus.end(), [](const auto& app) { return app.isFocused; }));
}

TEST(RunningAppGroups, AnEntryHiddenFromMenusMakesAnAccessory) {
  auto hidden = entry("helper.desktop", "Helper");
  hidden.noDisplay = true;
  // The class "Helper" matches the id helper.desktop, ignoring case, and that entry's noDisplay
  // sets the policy.
  auto groups = groupRunningApps({window(1, 10, "helper", "Helper")}, {hidden}, thisHost);
  EXPECT_EQ(runningAppSnapshots(groups, std::nullopt)[0].activationPolicy, MacRunningAppActivationPolicy::accessory);
}

TEST(RunningAppGroups, ControlTargetsFindTheirApplication) {
  // Groups 0, 1 and 2 are the editor, xterm and calc, in window order.
  auto groups = groupRunningApps({window(10, 100, "editor", "org.example.Editor"), window(20, 200, "xterm", "XTerm"),
                                  window(30, 300, "calc", "Calc")},
                                 installed, thisHost);
  auto target = [](std::string appID) {
    MacAppControlTarget result;
    result.appID = std::move(appID);
    return result;
  };
  struct Case {
    const char* name;
    MacAppControlTarget target;
    std::optional<std::size_t> group;
  };
  auto byPid = target("anything");
  byPid.processIdentifier = 300;
  auto stalePid = target("debian-xterm.desktop");
  stalePid.processIdentifier = 999;
  auto byBundle = target("x");
  byBundle.bundleIdentifier = "debian-xterm.desktop";
  auto byCatalogURL = target("x");
  byCatalogURL.catalogURL = FileURL::fromPath("/usr/share/applications/org.example.Editor.desktop");
  // A known pid wins over any identifier. A pid that no group has falls back to the appID. "Calc"
  // is only the class of a group without a desktop entry, so it finds nothing.
  const std::vector<Case> cases = {
      {"its process", byPid, 2},
      {"a stale pid found again by its id", stalePid, 1},
      {"bundle identifier", byBundle, 1},
      {"catalog file", byCatalogURL, 0},
      {"app identifier as a path", target("/usr/share/applications/debian-xterm.desktop"), 1},
      {"nothing", target("Calc"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findRunningApp(groups, c.target), c.group) << c.name;
}

TEST(RunningAppGroups, AForceCloseIsMeantOnlyWhileThePidShowsTheSameApplication) {
  auto before = groupRunningApps({window(10, 100, "xterm", "XTerm")}, installed, thisHost)[0];
  auto nothingOnTheWay = groupRunningApps({window(10, 100, "xterm", "XTerm")}, installed, thisHost);
  auto reused = groupRunningApps({window(11, 100, "calc", "Calc")}, installed, thisHost);
  auto remote = groupRunningApps({window(10, 100, "xterm", "XTerm", "elsewhere")}, installed, thisHost);
  // The same pid with the same application still counts. A pid reused by another application does
  // not, and neither does a remote window or an empty window list.
  EXPECT_TRUE(stillRunsAs(nothingOnTheWay, 100, before));
  EXPECT_FALSE(stillRunsAs(reused, 100, before));
  EXPECT_FALSE(stillRunsAs(remote, 100, before));
  EXPECT_FALSE(stillRunsAs({}, 100, before));
}

}  // namespace
}  // namespace vemora
