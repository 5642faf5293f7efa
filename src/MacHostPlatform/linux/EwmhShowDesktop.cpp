#include "MacHostPlatform/linux/EwmhShowDesktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Base/HostError.hpp"
#include "Base/linux/XlibHandles.hpp"

namespace vemora {

namespace {

bool supports(Display* display, Atom feature) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), 0,
                                  4096, False, XA_ATOM, &type, &format, &count, &remaining, &raw);
  XFreeOwner<void> data(raw);
  if (status != Success || type != XA_ATOM || format != 32) return false;
  // Format-32 properties arrive as an array of long, whatever the size of long.
  const auto* atoms = static_cast<const long*>(data.get());
  for (unsigned long i = 0; i < count; ++i) {
    if (static_cast<Atom>(atoms[i]) == feature) return true;
  }
  return false;
}

void requestShowingDesktop() {
  // A connection per request: showing the desktop is rare, and no connection is
  // left to a display that may go away meanwhile.
  DisplayOwner display(XOpenDisplay(nullptr));
  if (!display) throw HostError::operationFailed("Show desktop failed: cannot open the X display.");
  Atom showingDesktop = XInternAtom(display.get(), "_NET_SHOWING_DESKTOP", False);
  if (!supports(display.get(), showingDesktop)) {
    throw HostError::unsupported("Show desktop failed: the window manager does not offer showing the desktop.");
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = DefaultRootWindow(display.get());
  event.xclient.message_type = showingDesktop;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;
  XSendEvent(display.get(), DefaultRootWindow(display.get()), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XSync(display.get(), False);
}

}  // namespace

EwmhShowDesktop::EwmhShowDesktop() : thread_("vemora-showdesk") {}

asio::awaitable<void> EwmhShowDesktop::showDesktop() { co_await thread_.run(requestShowingDesktop); }

}  // namespace vemora
