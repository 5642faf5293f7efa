#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "MacHostPlatform/Browser/MacBrowserRunningApplication.hpp"

namespace vemora {

// The window-system operations the browser service needs. Implementations run
// each call on the thread that owns their window-system connections; the service
// only awaits.
class MacBrowserControlPlatform {
 public:
  virtual ~MacBrowserControlPlatform() = default;

  virtual asio::awaitable<std::optional<MacBrowserRunningApplication>> frontmostApplication() = 0;
  // Every running application, in the order the window system lists them.
  virtual asio::awaitable<std::vector<MacBrowserRunningApplication>> runningApplications() = 0;
  // The application that would open `url` (its default handler), as its bundle URL.
  virtual asio::awaitable<std::optional<std::string>> applicationURL(std::string url) = 0;
  virtual asio::awaitable<std::optional<std::string>> bundleIdentifier(std::string applicationURL) = 0;
  // Throws the system's error unchanged.
  virtual asio::awaitable<void> openApplication(std::string applicationURL) = 0;
  // True when the application was active when seen, or an activation request succeeded.
  virtual asio::awaitable<bool> activate(MacBrowserRunningApplication application) = 0;
};

}  // namespace vemora
