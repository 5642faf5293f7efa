/*
 * Answers browser-control queries from the window manager's client windows, grouped into running
 * applications with the help of the installed desktop entries. clientApplications reads the
 * clients, the stacking order and the active window, groups them, and builds one picture per group
 * with its windows ordered bottom to top. liveApplication finds a stored picture again in a fresh
 * listing, and activate asks the window manager to activate the topmost window it finds. Each
 * coroutine here hands its work to thread_ and awaits the result, and GIO maps URL schemes and
 * desktop files.
 */
#include "MacHostPlatform/Browser/linux/EwmhBrowserControlPlatform.hpp"

#include <gio/gdesktopappinfo.h>

#include <algorithm>

#include "Base/HostError.hpp"
#include "Base/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Apps/linux/GioAppLauncher.hpp"

namespace vemora {

namespace {

using AppInfoOwner = UniqueHandle<GAppInfo, g_object_unref>;
using TextOwner = UniqueHandle<char, g_free>;

// The desktop file of the default handler of the URL's scheme.
std::optional<std::string> defaultHandlerPath(const std::string& url) {
  TextOwner scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return std::nullopt;
  AppInfoOwner handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
  // A handler that does not come from a desktop file has no path to return.
  if (!handler || !G_IS_DESKTOP_APP_INFO(handler.get())) return std::nullopt;
  const char* path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(handler.get()));
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

}  // namespace

EwmhBrowserControlPlatform::EwmhBrowserControlPlatform() : thread_("vemora-browser") {}

EwmhBrowserControlPlatform::~EwmhBrowserControlPlatform() = default;

std::vector<EwmhBrowserControlPlatform::ClientApplication> EwmhBrowserControlPlatform::clientApplications() {
  std::vector<EwmhWindow> clients;
  std::vector<unsigned long> stacking;
  std::optional<unsigned long> active;
  // All three reads share one try block, so a failure in any of them gives an empty list, never a
  // partial one.
  try {
    clients = windows_.clientWindows();
    stacking = windows_.stackingOrder();
    active = windows_.activeWindow();
  } catch (const HostError&) {
    // No display, or it went away: nothing runs that could be controlled.
    return {};
  }
  auto groups = entries_.look([&](const DesktopEntryIndex::Reading& installed) {
    return groupRunningApps(clients, installed.entries(), localHostName());
  });
  const RunningAppGroup* activeGroup = nullptr;
  // The loop does not break, so if several groups claim the active window, the last one wins.
  for (const auto& group : groups) {
    if (active && ownsWindow(group, *active)) activeGroup = &group;
  }
  // A window missing from the stacking list maps to end() and sorts after every stacked window.
  auto stackIndex = [&](unsigned long window) { return std::find(stacking.begin(), stacking.end(), window); };

  std::vector<ClientApplication> applications;
  for (const auto& group : groups) {
    ClientApplication application;
    auto& picture = application.picture;
    // Without a desktop entry, the first window's class name stands in as the name; if there is
    // none, the name stays unset.
    if (group.entry) {
      picture.bundleIdentifier = group.entry->id;
      picture.bundleURL = group.entry->path;
      picture.localizedName = group.entry->name;
    } else if (!group.windows.empty() && !group.windows.front().className.empty()) {
      picture.localizedName = group.windows.front().className;
    }
    picture.processIdentifier = group.localPid;
    picture.isActive = &group == activeGroup;
    // all_of over no windows is true, so a group without windows counts as hidden.
    picture.isHidden =
        std::all_of(group.windows.begin(), group.windows.end(), [](const EwmhWindow& window) { return window.hidden; });
    for (const auto& window : group.windows) application.windows.push_back(window.id);
    // Stacking order runs from bottom to top, so the topmost window ends up last, which activate
    // relies on.
    std::sort(application.windows.begin(), application.windows.end(),
              [&](unsigned long a, unsigned long b) { return stackIndex(a) < stackIndex(b); });
    applications.push_back(std::move(application));
  }
  return applications;
}

std::optional<EwmhBrowserControlPlatform::ClientApplication> EwmhBrowserControlPlatform::liveApplication(
    const MacBrowserRunningApplication& picture) {
  auto applications = clientApplications();
  auto found = applications.end();
  // The process id is tried first. If it is unset or not found, a match on bundle identifier or
  // bundle URL is used; a field unset in the stored picture never matches.
  if (picture.processIdentifier) {
    found = std::find_if(applications.begin(), applications.end(), [&](const ClientApplication& application) {
      return application.picture.processIdentifier == picture.processIdentifier;
    });
  }
  if (found == applications.end()) {
    found = std::find_if(applications.begin(), applications.end(), [&](const ClientApplication& application) {
      const auto& live = application.picture;
      return (picture.bundleIdentifier && live.bundleIdentifier == picture.bundleIdentifier) ||
             (picture.bundleURL && live.bundleURL == picture.bundleURL);
    });
  }
  if (found == applications.end()) return std::nullopt;
  return std::move(*found);
}

asio::awaitable<std::optional<MacBrowserRunningApplication>> EwmhBrowserControlPlatform::frontmostApplication() {
  // Only one group can be marked active, so the first active picture is the only one.
  auto work = [this]() -> std::optional<MacBrowserRunningApplication> {
    for (auto& application : clientApplications()) {
      if (application.picture.isActive) return std::move(application.picture);
    }
    return std::nullopt;
  };
  auto result = co_await thread_.run(std::move(work));
  co_return result;
}

asio::awaitable<std::vector<MacBrowserRunningApplication>> EwmhBrowserControlPlatform::runningApplications() {
  auto work = [this] {
    std::vector<MacBrowserRunningApplication> pictures;
    for (auto& application : clientApplications()) pictures.push_back(std::move(application.picture));
    return pictures;
  };
  auto result = co_await thread_.run(std::move(work));
  co_return result;
}

asio::awaitable<std::optional<std::string>> EwmhBrowserControlPlatform::applicationURL(std::string url) {
  auto work = [url = std::move(url)] { return defaultHandlerPath(url); };
  auto result = co_await thread_.run(std::move(work));
  co_return result;
}

asio::awaitable<std::optional<std::string>> EwmhBrowserControlPlatform::bundleIdentifier(std::string applicationURL) {
  auto work = [this, path = std::move(applicationURL)] {
    return entries_.look([&path](const DesktopEntryIndex::Reading& installed) -> std::optional<std::string> {
      // A path that is not an installed desktop entry has no identifier.
      const DesktopEntry* entry = installed.atPath(path);
      if (entry == nullptr) return std::nullopt;
      return entry->id;
    });
  };
  auto result = co_await thread_.run(std::move(work));
  co_return result;
}

asio::awaitable<void> EwmhBrowserControlPlatform::openApplication(std::string applicationURL) {
  auto work = [path = std::move(applicationURL)] { launchDesktopEntry(path); };
  co_await thread_.run(std::move(work));
}

asio::awaitable<bool> EwmhBrowserControlPlatform::activate(MacBrowserRunningApplication application) {
  // This trusts the caller's picture without reading the display, so a stale picture that says
  // active still returns true.
  if (application.isActive) co_return true;
  auto work = [this, picture = std::move(application)] {
    auto live = liveApplication(picture);
    // An application that has quit, or has no windows left, cannot be activated.
    if (!live || live->windows.empty()) return false;
    try {
      // The window manager raises, focuses and unminimises the topmost window.
      return windows_.requestActivation(live->windows.back());
    } catch (const HostError&) {
      return false;
    }
  };
  bool activated = co_await thread_.run(std::move(work));
  co_return activated;
}

}  // namespace vemora
