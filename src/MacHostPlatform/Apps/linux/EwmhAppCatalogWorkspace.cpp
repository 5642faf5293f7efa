#include "MacHostPlatform/Apps/linux/EwmhAppCatalogWorkspace.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "Base/Async/WithLock.hpp"
#include "MacHostPlatform/Apps/MacAppCatalogService.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"
#include "MacHostPlatform/Apps/linux/DesktopIconRenderer.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindowWatcher.hpp"
#include "MacHostPlatform/Apps/linux/GioAppLauncher.hpp"
#include "MacHostPlatform/Apps/linux/PidfdProcessKiller.hpp"
#include "MacHostPlatform/Apps/linux/RunningAppGroups.hpp"
#include "MainActor/OnMain.hpp"

namespace vemora {

namespace {

// The windows grouped into applications by the installed entries: on the thread
// that does the GIO work, which reads the entries when they changed.
std::vector<RunningAppGroup> groupsOf(const std::vector<EwmhWindow>& windows, DesktopEntryIndex& index,
                                      std::uint64_t* readingNumber = nullptr) {
  return index.look([&](const DesktopEntryIndex::Reading& installed) {
    if (readingNumber != nullptr) *readingNumber = installed.number();
    return groupRunningApps(windows, installed.entries(), localHostName());
  });
}

// What an entry file declares, from the entries read.
MacBundleMetadata metadataAt(const std::string& path, const DesktopEntryIndex::Reading& installed) {
  const DesktopEntry* entry = installed.atPath(path);
  if (entry == nullptr) return {};
  return MacBundleMetadata{.bundleIdentifier = entry->id, .displayName = entry->name};
}

// The name of the desktop's icon theme, which only the GUI thread may ask Qt for;
// without a GUI thread (no display, the application object gone), the theme every
// desktop has.
asio::awaitable<std::string> currentIconTheme() {
  auto ask = [] { return IconThemeLookup::currentThemeName(); };
  try {
    co_return co_await onMain(ask);
  } catch (const std::exception&) {
    co_return IconThemeLookup::fallbackThemeName;
  }
}

}  // namespace

// The running applications as the X server's latest events left them, grouped by
// the entries of one reading, for the catalog's polls on any thread; none while no
// connection watches the desktop.
struct EwmhAppCatalogWorkspace::WatchedApps {
  struct Apps {
    std::vector<MacRunningAppSnapshot> snapshots;
    std::uint64_t readingNumber;  // of the entries they were grouped by
  };

  std::mutex mutex;
  std::optional<Apps> apps;

  void store(std::optional<Apps> latest) {
    withLock(mutex, [&] { apps = std::move(latest); });
  }
  std::optional<Apps> current() {
    return withLock(mutex, [&] { return apps; });
  }

  static Apps of(const EwmhDesktop& desktop, DesktopEntryIndex& index) {
    Apps apps{};
    auto groups = groupsOf(desktop.windows, index, &apps.readingNumber);
    apps.snapshots = runningAppSnapshots(groups, desktop.activeWindow);
    return apps;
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
          watched->store(desktop ? std::optional(WatchedApps::of(*desktop, *index)) : std::nullopt);
        }) {}

  std::vector<MacRunningAppSnapshot> runningApplications() {
    auto apps = WatchedApps::of(watcher_.desktop(), *index_);
    watched_->store(apps);
    return std::move(apps.snapshots);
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
  std::vector<RunningAppGroup> currentGroups() { return groupsOf(windows_.clientWindows(), *index_); }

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
      themes_(std::make_shared<IconThemeLookup>(IconThemeLookup::standardBaseDirectories())),
      desktop_(std::make_shared<Desktop>(std::move(index), thread_->executor(), watched_)),
      iconThreads_(std::make_unique<IconRenderThreads>(MacAppCatalogService::listIconSize)) {}

EwmhAppCatalogWorkspace::~EwmhAppCatalogWorkspace() = default;

std::optional<std::vector<MacRunningAppSnapshot>> EwmhAppCatalogWorkspace::currentRunningApplications() {
  std::optional<WatchedApps::Apps> apps = watched_->current();
  if (!apps) return std::nullopt;
  auto sameReading = [number = apps->readingNumber](const DesktopEntryIndex::Reading& installed) {
    return installed.number() == number;
  };
  if (!index_->lookIfCurrent(sameReading).value_or(false)) return std::nullopt;
  return std::move(apps->snapshots);
}

asio::awaitable<std::vector<MacRunningAppSnapshot>> EwmhAppCatalogWorkspace::runningApplications() {
  std::optional<std::vector<MacRunningAppSnapshot>> current = currentRunningApplications();
  if (current) co_return std::move(*current);
  auto read = [desktop = desktop_] { return desktop->runningApplications(); };
  co_return co_await thread_->run(read);
}

asio::awaitable<MacBundleMetadata> EwmhAppCatalogWorkspace::bundleMetadata(FileURL url) {
  auto metadata = [path = url.path()](const DesktopEntryIndex::Reading& installed) {
    return metadataAt(path, installed);
  };
  std::optional<MacBundleMetadata> current = index_->lookIfCurrent(metadata);
  if (current) co_return std::move(*current);
  auto read = [index = index_, metadata] { return index->look(metadata); };
  co_return co_await thread_->run(read);
}

asio::awaitable<std::optional<Bytes>> EwmhAppCatalogWorkspace::iconPNG(FileURL url, std::uint32_t size,
                                                                       IconDemand demand) {
  auto entryIcon = [index = index_, path = url.path()] {
    return index->look([&path](const DesktopEntryIndex::Reading& installed) -> std::optional<std::string> {
      const DesktopEntry* entry = installed.atPath(path);
      return entry != nullptr ? entry->icon : std::nullopt;
    });
  };
  std::optional<std::string> icon = co_await thread_->run(entryIcon);
  if (!icon || icon->empty()) co_return std::nullopt;
  std::string themeName;
  if (isThemedIcon(*icon)) themeName = co_await currentIconTheme();
  // Every file, found in the theme or named by path, is read and decoded from
  // here: the GUI thread never opens a path from outside, and the X11 and GIO
  // work never waits for an icon.
  auto render = [themes = themes_, icon = std::move(*icon), themeName, size](std::stop_token stop) {
    return renderDesktopIconPNG(icon, *themes, themeName, size, std::move(stop));
  };
  co_return co_await iconThreads_->run(std::move(render), std::move(demand));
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
