#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MacHostPlatform/Apps/linux/EwmhWindow.hpp"

namespace vemora {

// The desktop as the window manager shows it.
struct EwmhDesktop {
  std::vector<EwmhWindow> windows;  // the client list's order
  std::optional<unsigned long> activeWindow;
  bool operator==(const EwmhDesktop&) const = default;
};

// Keeps an EwmhDesktop current from the X server's change events (the client list
// and the active window on the root, the properties of each client window) on an X
// connection of its own, so that looking at the desktop asks the server nothing:
// the desktop is read whole once, and after that only what an event says changed.
// The connection and every read belong to the thread of `executor`, which reads the
// events as they arrive and is otherwise left asleep.
class EwmhWindowWatcher {
 public:
  // `changed` runs on the executor's thread with the desktop after each change,
  // and with none when the connection is lost (the next `desktop()` reconnects).
  EwmhWindowWatcher(asio::any_io_executor executor, std::function<void(const std::optional<EwmhDesktop>&)> changed);
  ~EwmhWindowWatcher();
  EwmhWindowWatcher(const EwmhWindowWatcher&) = delete;
  EwmhWindowWatcher& operator=(const EwmhWindowWatcher&) = delete;

  // On the executor's thread: the current desktop, connecting and reading it whole
  // first when no connection is watching it. Throws HostError::unsupported when no
  // X display can be reached, and HostError::operationFailed when the connection is
  // lost during that first read.
  EwmhDesktop desktop();

 private:
  class Watch;

  asio::any_io_executor executor_;
  std::function<void(const std::optional<EwmhDesktop>&)> changed_;
  std::shared_ptr<Watch> watch_;
};

}  // namespace vemora
