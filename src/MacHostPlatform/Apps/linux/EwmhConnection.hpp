#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Base/linux/XlibHandles.hpp"
#include "InputInjector/linux/XErrorTrap.hpp"
#include "MacHostPlatform/Apps/linux/EwmhWindow.hpp"

namespace vemora {

// The parts of a client window's EwmhWindow, each read from its own property
// (`placement` from _NET_WM_STATE and _NET_WM_WINDOW_TYPE together: both decide
// whether a taskbar shows the window).
enum class EwmhWindowProperty { pid, clientMachine, windowClass, applicationId, placement };

// What the X server's events on a watched desktop say has changed.
struct EwmhChange {
  enum class Kind { clientList, activeWindow, windowProperty };
  Kind kind;
  unsigned long window = 0;                               // windowProperty only
  EwmhWindowProperty property = EwmhWindowProperty::pid;  // windowProperty only
};

// One connection to the X display and the EWMH reads and requests made over it:
// what the window reader and the window watcher share. Xlib's headers come with
// it, so it is included by their sources only (Xlib's macros clash with Qt). Used
// on one thread. A window that closes between the client list and the read of its
// properties makes the server refuse the reads, and a server that goes away breaks
// the connection: the trap turns both into failed reads instead of the process's
// end.
class EwmhConnection {
 public:
  // Throws HostError::unsupported when no X display can be reached.
  static std::unique_ptr<EwmhConnection> open();
  ~EwmhConnection();
  EwmhConnection(const EwmhConnection&) = delete;
  EwmhConnection& operator=(const EwmhConnection&) = delete;

  Display* display() const { return display_.get(); }
  bool lost() const { return trap_->lost(); }

  std::vector<unsigned long> clientList();
  std::vector<unsigned long> stackingOrder();
  std::optional<unsigned long> activeWindow();
  // A window that vanished while it was read gives none.
  std::optional<EwmhWindow> readWindow(unsigned long id);
  // Reads one property of `window` again; false when the window has vanished.
  bool reread(EwmhWindow& window, EwmhWindowProperty property);

  // A client message to the window manager about `window`, sent only while the
  // window manager still manages it.
  bool sendToManagedWindow(unsigned long window, Atom messageType, long firstArgument, long secondArgument);
  Atom activeWindowAtom() const { return atoms_.activeWindow; }
  Atom closeWindowAtom() const { return atoms_.closeWindow; }

  // The process that made `window`'s connection, as the X server recorded it when
  // that process connected (the X-Resource extension): unlike _NET_WM_PID, which
  // every client writes as it likes, no client can choose it. None without the
  // extension, for a client of another machine, or for a vanished window.
  std::optional<std::int32_t> creatorProcessID(unsigned long window);

  // Asks for the events that report changes to the client list and the active
  // window (on the root) or to one window's properties (`watched` false: none);
  // false when the window is gone.
  void watchRoot();
  bool watchWindow(unsigned long window, bool watched);
  // Takes the events that have arrived by now, without waiting, and says what
  // changed; events that arrive meanwhile wait for the next call.
  std::vector<EwmhChange> pendingChanges();
  // Whether events wait in the socket or in Xlib's queue; reads the socket without
  // waiting.
  bool hasUnreadEvents();

 private:
  struct Atoms {
    Atom clientList, clientListStacking, activeWindow, closeWindow, pid, state, stateHidden, stateSkipTaskbar,
        windowType, typeNormal, typeDialog, gtkApplicationId, utf8String;
  };

  explicit EwmhConnection(DisplayOwner display);
  Window root() const { return DefaultRootWindow(display_.get()); }
  std::vector<unsigned long> rootWindowList(Atom property);
  std::optional<EwmhWindowProperty> windowPropertyOf(Atom atom) const;
  void read(EwmhWindow& window, EwmhWindowProperty property);

  DisplayOwner display_;
  std::unique_ptr<XErrorTrap> trap_;  // ends before the display closes
  Atoms atoms_{};
  std::optional<bool> hasClientIds_;  // the X-Resource extension's client ids, asked once
};

}  // namespace vemora
