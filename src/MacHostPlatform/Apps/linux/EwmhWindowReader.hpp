#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacHostPlatform/Apps/linux/EwmhWindow.hpp"

namespace vemora {

class EwmhConnection;

// Reads the window manager's view of the desktop (EWMH properties on the root and
// on each client window) and asks it to activate or close windows. One X
// connection, opened on first use, used only on the thread that calls this object;
// a window that vanishes mid-read and a lost X server are errors of the call, never
// of the process. (Xlib's headers stay out of this one: their macros clash with Qt.)
class EwmhWindowReader {
 public:
  EwmhWindowReader();
  ~EwmhWindowReader();
  EwmhWindowReader(const EwmhWindowReader&) = delete;
  EwmhWindowReader& operator=(const EwmhWindowReader&) = delete;

  // Each throws HostError::unsupported when no X display can be reached, and
  // HostError::operationFailed when the connection is lost during the call.
  // The managed top-level windows in the window manager's client-list order; a
  // window that disappears while it is read is left out.
  std::vector<EwmhWindow> clientWindows();
  // The managed windows from bottom to top.
  std::vector<unsigned long> stackingOrder();
  std::optional<unsigned long> activeWindow();
  // Each asks the window manager and answers whether the request went to a window
  // it still manages; nothing waits for the outcome.
  bool requestActivation(unsigned long window);
  bool requestClose(unsigned long window);
  // The process that made `window`, as the X server recorded it when that process
  // connected; none when the server cannot tell (no X-Resource extension, a client
  // of another machine, a window that is gone). Unlike the window's own _NET_WM_PID,
  // which any client may set to any number, this is not the client's to choose.
  std::optional<std::int32_t> creatorProcessID(unsigned long window);

 private:
  EwmhConnection& connection();
  // Ends the connection when the server was lost during the call, so the next call
  // reconnects, and throws.
  void dropLostConnection();

  std::unique_ptr<EwmhConnection> connection_;
};

// This machine's host name, as X clients write it into WM_CLIENT_MACHINE.
std::string localHostName();

}  // namespace vemora
