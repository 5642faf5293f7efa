#pragma once

#include <optional>
#include <vector>

#include "Base/Async/PlatformThread.hpp"
#include "MacHostPlatform/Apps/linux/DesktopEntryIndex.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindowReader.hpp"
#include "MacHostPlatform/Apps/linux/RunningAppGroups.hpp"
#include "MacHostPlatform/Browser/MacBrowserControlPlatform.hpp"

namespace vemora {

// The browser platform of an X11 desktop: running applications are the
// processes behind the window manager's client windows (EWMH), known by their
// desktop entries (GIO); the frontmost is the owner of the active window; the
// default browser is the entry that handles https links; opening an application
// starts its entry. The X connection and the GIO calls live on a thread of the
// platform's own. Without a display every query finds nothing.
class EwmhBrowserControlPlatform : public MacBrowserControlPlatform {
 public:
  EwmhBrowserControlPlatform();
  ~EwmhBrowserControlPlatform() override;

  asio::awaitable<std::optional<MacBrowserRunningApplication>> frontmostApplication() override;
  asio::awaitable<std::vector<MacBrowserRunningApplication>> runningApplications() override;
  asio::awaitable<std::optional<std::string>> applicationURL(std::string url) override;
  asio::awaitable<std::optional<std::string>> bundleIdentifier(std::string applicationURL) override;
  asio::awaitable<void> openApplication(std::string applicationURL) override;
  asio::awaitable<bool> activate(MacBrowserRunningApplication application) override;

 private:
  struct ClientApplication {
    MacBrowserRunningApplication picture;
    std::vector<unsigned long> windows;  // bottom to top
  };

  // These run on thread_.
  std::vector<ClientApplication> clientApplications();
  std::optional<ClientApplication> liveApplication(const MacBrowserRunningApplication& picture);

  EwmhWindowReader windows_;
  // Reading every entry costs milliseconds, and the frontmost browser is polled
  // every 50 ms while one is awaited; a reading serves until GIO announces a change.
  DesktopEntryIndex entries_{std::make_shared<GLibSignalInbox>()};
  PlatformThread thread_;  // last: joins before the reader closes its connection
};

}  // namespace vemora
