#include "MacHostPlatform/Apps/linux/EwmhAppCatalogWorkspace.hpp"

#include <algorithm>
#include <mutex>

#include "Base/Async/WithLock.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindowWatcher.hpp"
#include "MacHostPlatform/Apps/linux/GioAppLauncher.hpp"
#include "MacHostPlatform/Apps/linux/PidfdProcessKiller.hpp"
#include "MacHostPlatform/Apps/linux/QtThemeIconRenderer.hpp"
#include "MacHostPlatform/Apps/linux/RunningAppGroups.hpp"
#include "MainActor/OnMain.hpp"

namespace vemora {

namespace {

std::vector<MacRunningAppSnapshot> runningAppsOf(const EwmhDesktop& desktop, DesktopEntryIndex& index) {
  auto groups = groupRunningApps(desktop.windows, index.entries(), localHostName());
  return runningAppSnapshots(groups, desktop.activeWindow);
}

}  // namespace

// The running applications as the X server's latest events left them, for the
// catalog's polls on any thread; none while no connection watches the desktop.
struct EwmhAppCatalogWorkspace::WatchedApps {
  std::mutex mutex;
  std::optional<std::vector<MacRunningAppSnapshot>> apps;

  void store(std::optional<std::vector<MacRunningAppSnapshot>> latest) {
    withLock(mutex, [&] { apps = std::move(latest); });
  }
  std::optional<std::vector<MacRunningAppSnapshot>> current() {
    return withLock(mutex, [&] { return apps; });
  }
};

// The X connections and every read of the desktop, used only on the platform
// thread: a watched one that the catalog's polls read, and one that reads afresh
// for the commands, which must not act on an event still on its way.
class EwmhAppCatalogWorkspace::Desktop {
 public:
  Desktop(std::shared_ptr<DesktopEntryIndex> index, asio::any_io_executor executor,
          std::shared_ptr<WatchedApps> watched)
      : index_(index),
        watched_(watched),
        // Holds what outlives this object: the watch's last event may still be
        // taken in while the workspace goes.
        watcher_(std::move(executor), [index, watched](const std::optional<EwmhDesktop>& desktop) {
          watched->store(desktop ? std::optional(runningAppsOf(*desktop, *index)) : std::nullopt);
        }) {}

  std::vector<MacRunningAppSnapshot> runningApplications() {
    auto apps = runningAppsOf(watcher_.desktop(), *index_);
    watched_->store(apps);
    return apps;
  }

  MacAppActivationStage activate(const MacAppControlTarget& target) {
    auto groups = currentGroups();
    auto index = findRunningApp(groups, target);
    if (!index) return MacAppActivationStage::notFound;
    const auto& group = groups[*index];
    // Only the live active window says the app is in front: the target's focus flag
    // is as old as the cached catalog (up to 3 s), and trusting it would report
    // success for an app the user minimised in the meantime.
    auto active = windows_.activeWindow();
    if (active && ownsWindow(group, *active)) return MacAppActivationStage::alreadyFocused;
    // The window manager also restores a minimised window it is asked to activate.
    return windows_.requestActivation(topmostWindow(group)) ? MacAppActivationStage::direct
                                                            : MacAppActivationStage::failed;
  }

  std::optional<bool> terminate(const MacAppControlTarget& target, bool force) {
    auto groups = currentGroups();
    auto index = findRunningApp(groups, target);
    if (!index) return std::nullopt;
    const RunningAppGroup group = groups[*index];
    if (force) {
      // Only a process of this machine can be signalled, and only while it still
      // shows this application's windows: its pid may have been given to another
      // process since the catalog was built. Which process that is, only the X
      // server can say: _NET_WM_PID is whatever its client wrote, so every window
      // that names the pid must have been made by that very process.
      if (!group.localPid) return false;
      std::int32_t pid = *group.localPid;
      auto stillMeant = [&] {
        auto now = currentGroups();
        if (!stillRunsAs(now, pid, group)) return false;
        const auto& claimed = *std::find_if(now.begin(), now.end(),
                                            [pid](const RunningAppGroup& other) { return other.localPid == pid; });
        return std::all_of(claimed.windows.begin(), claimed.windows.end(),
                           [&](const EwmhWindow& window) { return windows_.creatorProcessID(window.id) == pid; });
      };
      return killProcessIfStillMeant(pid, stillMeant);
    }
    bool sent = false;
    for (const auto& window : group.windows) sent = windows_.requestClose(window.id) || sent;
    return sent;
  }

 private:
  std::vector<RunningAppGroup> currentGroups() {
    auto windows = windows_.clientWindows();
    return groupRunningApps(windows, index_->entries(), localHostName());
  }

  unsigned long topmostWindow(const RunningAppGroup& group) {
    auto stacking = windows_.stackingOrder();
    for (auto window = stacking.rbegin(); window != stacking.rend(); ++window) {
      if (ownsWindow(group, *window)) return *window;
    }
    return group.windows.front().id;
  }

  std::shared_ptr<DesktopEntryIndex> index_;
  std::shared_ptr<WatchedApps> watched_;
  EwmhWindowWatcher watcher_;
  EwmhWindowReader windows_;
};

EwmhAppCatalogWorkspace::EwmhAppCatalogWorkspace(std::shared_ptr<PlatformThread> thread,
                                                 std::shared_ptr<DesktopEntryIndex> index)
    : thread_(std::move(thread)),
      index_(index),
      watched_(std::make_shared<WatchedApps>()),
      desktop_(std::make_shared<Desktop>(std::move(index), thread_->executor(), watched_)) {}

EwmhAppCatalogWorkspace::~EwmhAppCatalogWorkspace() = default;

asio::awaitable<std::vector<MacRunningAppSnapshot>> EwmhAppCatalogWorkspace::runningApplications() {
  // Nothing on the desktop changes between the X server's events: what the last
  // one left is current, and a poll wakes no thread of X's.
  if (auto apps = watched_->current()) co_return std::move(*apps);
  auto read = [desktop = desktop_] { return desktop->runningApplications(); };
  co_return co_await thread_->run(read);
}

asio::awaitable<MacBundleMetadata> EwmhAppCatalogWorkspace::bundleMetadata(FileURL url) {
  auto read = [index = index_, path = url.path()] {
    auto entry = index->atPath(path);
    if (!entry) return MacBundleMetadata{};
    return MacBundleMetadata{.bundleIdentifier = entry->id, .displayName = entry->name};
  };
  co_return co_await thread_->run(read);
}

asio::awaitable<std::optional<Bytes>> EwmhAppCatalogWorkspace::iconPNG(FileURL url, std::uint32_t size) {
  // The entry names the icon; an image file it names is read here, so that the
  // GUI thread never opens a path from outside.
  auto findIcon = [index = index_, path = url.path()]() -> std::optional<DesktopIconSource> {
    auto entry = index->atPath(path);
    if (!entry || !entry->icon) return std::nullopt;
    return DesktopIconSource::forIcon(*entry->icon);
  };
  auto icon = co_await thread_->run(findIcon);
  if (!icon) co_return std::nullopt;
  const bool themed = !icon->imageFile;
  auto render = [icon = std::move(*icon), size] { return renderDesktopIconPNG(icon, size); };
  // An image file is decoded and drawn here, leaving the GUI thread alone.
  if (!themed) co_return co_await thread_->run(std::move(render));
  try {
    co_return co_await onMain(render);
  } catch (const std::exception&) {
    // Without a GUI thread (no display, the application object gone) there is no
    // icon, which the catalog treats like any failed rendering.
    co_return std::nullopt;
  }
}

asio::awaitable<void> EwmhAppCatalogWorkspace::openApplication(FileURL url, bool, bool) {
  // A launched application takes the focus by the window manager's own rule, and
  // GIO keeps no list of recently opened applications, so both flags have nothing
  // to steer.
  auto launch = [path = url.path()] { launchDesktopEntry(path); };
  co_await thread_->run(launch);
}

asio::awaitable<MacAppActivationStage> EwmhAppCatalogWorkspace::activateApplication(MacAppControlTarget target) {
  auto activate = [desktop = desktop_, target] { return desktop->activate(target); };
  co_return co_await thread_->run(activate);
}

asio::awaitable<std::optional<bool>> EwmhAppCatalogWorkspace::terminateApplication(MacAppControlTarget target,
                                                                                   bool force) {
  auto terminate = [desktop = desktop_, target, force] { return desktop->terminate(target, force); };
  co_return co_await thread_->run(terminate);
}

}  // namespace vemora
