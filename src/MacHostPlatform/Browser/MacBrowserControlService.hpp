#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacHostCore/PlatformInterfaces/BrowserControlService.hpp"
#include "MacHostPlatform/Browser/MacBrowserAXCommandExecutor.hpp"
#include "MacHostPlatform/Browser/MacBrowserControlPlatform.hpp"
#include "MacHostPlatform/Browser/MacBrowserProvider.hpp"
#include "MacHostPlatform/EventRecorder.hpp"

namespace vemora {

// Carries out the phone's browser commands. The frontmost browser receives the
// command when it is a supported one; a new tab or window goes to the default
// browser, opened if need be; the address bar goes to the frontmost, the default
// or a running supported browser. Every decision is recorded, every refusal is a
// HostBrowserControlError. No state is kept between commands.
class MacBrowserControlService : public BrowserControlService {
 public:
  MacBrowserControlService(std::shared_ptr<EventRecorder> recorder, std::shared_ptr<MacBrowserControlPlatform> platform,
                           std::shared_ptr<MacBrowserAXCommandExecutor> commandExecutor,
                           std::vector<MacBrowserProvider> providers, bool dryRun);

  asio::awaitable<void> perform(HostBrowserAction action) override;

  // The refusal of an action that needs a supported browser in front when none is.
  static HostBrowserControlError noSupportedBrowserFocused(HostBrowserAction action);

  // How long a browser that was opened or activated has to come to the front.
  static constexpr std::chrono::milliseconds kForegroundWait{2000};
  static constexpr std::chrono::milliseconds kForegroundPoll{50};

 private:
  struct BrowserChoice {
    MacBrowserProvider provider;
    MacBrowserRunningApplication application;
  };
  struct DefaultBrowser {
    MacBrowserProvider provider;
    std::string applicationURL;
  };

  asio::awaitable<void> focusOmnibox();
  asio::awaitable<std::optional<BrowserChoice>> focusedBrowser();
  asio::awaitable<void> openInDefaultBrowser(HostBrowserAction action);
  asio::awaitable<std::optional<DefaultBrowser>> defaultSupportedBrowser();
  asio::awaitable<std::optional<BrowserChoice>> runningSupportedBrowser();
  std::string supportedBrowserList() const;
  std::optional<MacBrowserProvider> provider(const std::string& bundleIdentifier) const;
  asio::awaitable<std::optional<MacBrowserRunningApplication>> waitForForeground(MacBrowserProvider provider);
  asio::awaitable<void> executeAXCommand(HostBrowserAction action, MacBrowserProvider provider,
                                         MacBrowserRunningApplication application, std::string route);
  asio::awaitable<void> openBrowser(std::string applicationURL, HostBrowserAction action);
  asio::awaitable<void> openDefaultBrowser(std::string applicationURL, MacBrowserProvider provider,
                                           HostBrowserAction action);
  asio::awaitable<void> activate(MacBrowserRunningApplication application, HostBrowserAction action);

  void record(HostBrowserAction action, const std::string& detail = {}) const;

  std::shared_ptr<EventRecorder> recorder_;
  std::shared_ptr<MacBrowserControlPlatform> platform_;
  std::shared_ptr<MacBrowserAXCommandExecutor> commandExecutor_;
  std::vector<MacBrowserProvider> providers_;
  bool dryRun_;
};

}  // namespace vemora
