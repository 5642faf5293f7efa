#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MacHostPlatform/Apps/MacAppControlTarget.hpp"
#include "MacHostPlatform/Apps/MacRunningAppSnapshot.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntry.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindow.hpp"

namespace vemora {

// The windows of one running application: those of one process, or, without a
// process id, those of one window class on one machine.
struct RunningAppGroup {
  std::vector<EwmhWindow> windows;  // in client-list order
  std::optional<DesktopEntry> entry;
  // The process id, only when the windows belong to this machine: a pid names a
  // process of the machine that reported it.
  std::optional<std::int32_t> localPid;
};

// The desktop entry a window belongs to, by the first rule that matches any entry,
// each compared without regard to case: its application id is the entry's id without
// ".desktop"; its WM_CLASS class, then its instance, is the entry's StartupWMClass;
// its class, then its instance, is the entry's id without ".desktop".
std::optional<DesktopEntry> matchingDesktopEntry(const EwmhWindow& window, const std::vector<DesktopEntry>& entries);

// Groups the client list into applications, in the order of each one's first window.
std::vector<RunningAppGroup> groupRunningApps(const std::vector<EwmhWindow>& windows,
                                              const std::vector<DesktopEntry>& entries, const std::string& hostName);

// One snapshot per group. An application is regular when it has a window a taskbar
// shows and its entry (if any) is not hidden from menus; hidden when all its windows
// are minimised; focused when it is the same application as the one owning the
// active window (same process, desktop id or desktop file).
std::vector<MacRunningAppSnapshot> runningAppSnapshots(const std::vector<RunningAppGroup>& groups,
                                                       std::optional<unsigned long> activeWindow);

// The live application for a control target: the group of its process on this
// machine, else the first whose desktop id or file matches the target's, its
// catalog file, or its app identifier (as an id, then as a path).
std::optional<std::size_t> findRunningApp(const std::vector<RunningAppGroup>& groups,
                                          const MacAppControlTarget& target);

// Whether, in a fresh look at the desktop, the process `pid` of this machine still
// owns windows of the application `before` was: the same desktop entry, or without
// one the same window class.
bool stillRunsAs(const std::vector<RunningAppGroup>& now, std::int32_t pid, const RunningAppGroup& before);

// Whether `window` is one of the group's.
bool ownsWindow(const RunningAppGroup& group, unsigned long window);

}  // namespace vemora
