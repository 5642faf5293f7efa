#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacHostCore/Support/UniqueHandle.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindow.hpp"

namespace vemora {

// Reads the window manager's view of the desktop (EWMH properties on the root and
// on each client window) and asks it to activate or close windows. One X
// connection, opened on first use, used only on the thread that calls this object;
// a window that vanishes mid-read and a lost X server are errors of the call, never
// of the process.
class EwmhWindowReader {
 public:
  EwmhWindowReader();
  ~EwmhWindowReader();
  EwmhWindowReader(const EwmhWindowReader&) = delete;
  EwmhWindowReader& operator=(const EwmhWindowReader&) = delete;

  // Each throws HostError::unsupported when no X display can be reached.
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

 private:
  struct Atoms;
  using DisplayOwner = UniqueHandle<Display, XCloseDisplay>;

  Display* display();
  std::vector<unsigned long> rootWindowList(Atom Atoms::*property);
  std::optional<EwmhWindow> readWindow(Window window);
  bool sendToManagedWindow(Window window, Atom Atoms::*messageType, long firstArgument, long secondArgument);
  // Ends the connection when the server was lost, so the next call reconnects.
  void dropLostConnection();
  static void onConnectionLost(Display* display, void* self);

  DisplayOwner display_;
  std::unique_ptr<Atoms> atoms_;
  bool connectionLost_ = false;
};

// This machine's host name, as X clients write it into WM_CLIENT_MACHINE.
std::string localHostName();

}  // namespace vemora
