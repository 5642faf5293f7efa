/*
 * Turns the client list into running applications: windows are bucketed by process or by window
 * class, and a group takes the first desktop entry one of its windows matches. Snapshots are made
 * from the groups, and focus is set afterwards by comparing each one with the active window's
 * owner. findRunningApp answers an index into the vector it was given, and stillRunsAs checks a
 * group again against a newer grouping.
 */
#include "MacHostPlatform/Apps/linux/RunningAppGroups.hpp"

#include "MacHostPlatform/Browser/CaseBlindText.hpp"

#include <algorithm>
#include <map>

namespace vemora {

namespace {

constexpr std::string_view desktopFileSuffix = ".desktop";

// The suffix is only stripped when something precedes it, so an id that is just ".desktop" stays
// whole.
std::string_view withoutDesktopSuffix(std::string_view id) {
  if (id.size() > desktopFileSuffix.size() && id.ends_with(desktopFileSuffix))
    id.remove_suffix(desktopFileSuffix.size());
  return id;
}

template <class Rule>
std::optional<DesktopEntry> firstMatching(const std::vector<DesktopEntry>& entries, Rule rule) {
  auto found = std::find_if(entries.begin(), entries.end(), rule);
  if (found == entries.end()) return std::nullopt;
  return *found;
}

// The "pid" and "class" prefixes keep the two kinds of key apart, and the newline separators keep
// class "a" with instance "bc" apart from class "ab" with instance "c". The machine is in both
// kinds, so equal pids from two hosts make two groups.
std::string groupKey(const EwmhWindow& window) {
  std::string machine = window.clientMachine.value_or("");
  if (window.pid) return "pid\n" + machine + "\n" + std::to_string(*window.pid);
  return "class\n" + machine + "\n" + window.className + "\n" + window.instanceName;
}

// Without an entry the name is the first window's class, else its instance, else unset; front()
// needs a window, which every group built by groupRunningApps has.
MacRunningAppSnapshot snapshotWithoutFocus(const RunningAppGroup& group) {
  MacRunningAppSnapshot app;
  if (group.entry) {
    app.bundleIdentifier = group.entry->id;
    app.bundleURL = FileURL::fromPath(group.entry->path);
    app.localizedName = group.entry->name;
  } else {
    const auto& first = group.windows.front();
    if (!first.className.empty()) {
      app.localizedName = first.className;
    } else if (!first.instanceName.empty()) {
      app.localizedName = first.instanceName;
    }
  }
  bool inTaskbar = std::any_of(group.windows.begin(), group.windows.end(),
                               [](const EwmhWindow& window) { return window.inTaskbar; });
  // A group without an entry counts as listed, so only an entry marked NoDisplay turns a taskbar
  // application into an accessory.
  bool listedEntry = !group.entry || !group.entry->noDisplay;
  app.activationPolicy =
      inTaskbar && listedEntry ? MacRunningAppActivationPolicy::regular : MacRunningAppActivationPolicy::accessory;
  app.isHidden =
      std::all_of(group.windows.begin(), group.windows.end(), [](const EwmhWindow& window) { return window.hidden; });
  app.processIdentifier = group.localPid;
  return app;
}

// One shared identifier that is set is enough; the app's own value is checked first, so two unset
// values never count as equal.
bool isSameApplication(const MacRunningAppSnapshot& app, const MacRunningAppSnapshot& frontmost) {
  return (app.processIdentifier && app.processIdentifier == frontmost.processIdentifier) ||
         (app.bundleIdentifier && app.bundleIdentifier == frontmost.bundleIdentifier) ||
         (app.bundleURL && app.bundleURL == frontmost.bundleURL);
}

}  // namespace

std::optional<DesktopEntry> matchingDesktopEntry(const EwmhWindow& window, const std::vector<DesktopEntry>& entries) {
  if (window.applicationId && !window.applicationId->empty()) {
    auto byApplicationId = firstMatching(entries, [&](const DesktopEntry& entry) {
      return equalsIgnoringCase(withoutDesktopSuffix(entry.id), *window.applicationId);
    });
    if (byApplicationId) return byApplicationId;
  }
  // The class before the instance: "xterm -class Custom" has the instance "xterm",
  // which the terminal's own entry claims too.
  for (const std::string* name : {&window.className, &window.instanceName}) {
    if (name->empty()) continue;
    auto byStartupClass = firstMatching(entries, [&](const DesktopEntry& entry) {
      return entry.startupWMClass && equalsIgnoringCase(*entry.startupWMClass, *name);
    });
    if (byStartupClass) return byStartupClass;
  }
  for (const std::string* name : {&window.className, &window.instanceName}) {
    if (name->empty()) continue;
    auto byId = firstMatching(
        entries, [&](const DesktopEntry& entry) { return equalsIgnoringCase(withoutDesktopSuffix(entry.id), *name); });
    if (byId) return byId;
  }
  return std::nullopt;
}

std::vector<RunningAppGroup> groupRunningApps(const std::vector<EwmhWindow>& windows,
                                              const std::vector<DesktopEntry>& entries, const std::string& hostName) {
  std::vector<RunningAppGroup> groups;
  std::map<std::string, std::size_t> groupByKey;
  for (const auto& window : windows) {
    // try_emplace keeps the index of the key's first window, so later windows join that group and
    // the groups stay in first-window order.
    auto [position, added] = groupByKey.try_emplace(groupKey(window), groups.size());
    if (added) {
      bool local = window.clientMachine && *window.clientMachine == hostName;
      groups.push_back({.windows = {}, .entry = std::nullopt, .localPid = local ? window.pid : std::nullopt});
    }
    auto& group = groups[position->second];
    group.windows.push_back(window);
    // The first window that matches an entry decides it for the whole group.
    if (!group.entry) group.entry = matchingDesktopEntry(window, entries);
  }
  return groups;
}

std::vector<MacRunningAppSnapshot> runningAppSnapshots(const std::vector<RunningAppGroup>& groups,
                                                       std::optional<unsigned long> activeWindow) {
  std::vector<MacRunningAppSnapshot> apps;
  std::optional<MacRunningAppSnapshot> frontmost;
  for (const auto& group : groups) {
    apps.push_back(snapshotWithoutFocus(group));
    // Focus goes to every snapshot sharing a pid, desktop id or file with the owner's, so an
    // application split over several groups is focused in each.
    if (activeWindow && ownsWindow(group, *activeWindow)) frontmost = apps.back();
  }
  if (frontmost) {
    for (auto& app : apps) app.isFocused = isSameApplication(app, *frontmost);
  }
  return apps;
}

std::optional<std::size_t> findRunningApp(const std::vector<RunningAppGroup>& groups,
                                          const MacAppControlTarget& target) {
  auto indexOf = [&groups](auto rule) -> std::optional<std::size_t> {
    auto found = std::find_if(groups.begin(), groups.end(), rule);
    if (found == groups.end()) return std::nullopt;
    return static_cast<std::size_t>(found - groups.begin());
  };
  if (target.processIdentifier) {
    // A group without a local pid never matches here, since the target's pid is set.
    auto byProcess = indexOf([&](const RunningAppGroup& group) { return group.localPid == target.processIdentifier; });
    if (byProcess) return byProcess;
  }
  return indexOf([&](const RunningAppGroup& group) {
    if (!group.entry) return false;
    const auto& entry = *group.entry;
    auto url = FileURL::fromPath(entry.path);
    // The app identifier is tried both as a desktop id and as the entry file's path.
    return (target.bundleIdentifier && entry.id == *target.bundleIdentifier) ||
           (target.bundleURL && url == target.bundleURL) || (target.catalogURL && url == target.catalogURL) ||
           entry.id == target.appID || (url && url->path() == target.appID);
  });
}

bool stillRunsAs(const std::vector<RunningAppGroup>& now, std::int32_t pid, const RunningAppGroup& before) {
  return std::any_of(now.begin(), now.end(), [&](const RunningAppGroup& group) {
    if (group.localPid != pid) return false;
    // With an entry on either side, both need one with the same id; otherwise the first windows'
    // class and instance decide.
    if (group.entry || before.entry) return group.entry && before.entry && group.entry->id == before.entry->id;
    const auto& a = group.windows.front();
    const auto& b = before.windows.front();
    return a.className == b.className && a.instanceName == b.instanceName;
  });
}

bool ownsWindow(const RunningAppGroup& group, unsigned long window) {
  return std::any_of(group.windows.begin(), group.windows.end(),
                     [window](const EwmhWindow& candidate) { return candidate.id == window; });
}

}  // namespace vemora
