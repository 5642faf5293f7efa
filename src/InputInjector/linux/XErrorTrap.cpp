#include "InputInjector/linux/XErrorTrap.hpp"

#include <map>
#include <mutex>

#include "Base/Async/WithLock.hpp"

namespace vemora {
namespace {

struct Registry {
  std::mutex mutex;
  // Displays under a trap, and whether the server refused a request since the last sync.
  std::map<Display*, bool> refused;
  XErrorHandler previousErrorHandler = nullptr;
  XIOErrorHandler previousConnectionHandler = nullptr;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

int onError(Display* display, XErrorEvent* event) {
  Registry& r = registry();
  XErrorHandler previous = nullptr;
  bool trapped = withLock(r.mutex, [&] {
    auto found = r.refused.find(display);
    if (found == r.refused.end()) {
      previous = r.previousErrorHandler;
      return false;
    }
    found->second = true;
    return true;
  });
  if (!trapped && previous) return previous(display, event);
  return 0;
}

// Xlib calls the display's exit handler (XErrorTrap::onConnectionLost) when this returns.
int onConnectionError(Display* display) {
  Registry& r = registry();
  XIOErrorHandler previous = nullptr;
  bool trapped = withLock(r.mutex, [&] {
    if (r.refused.contains(display)) return true;
    previous = r.previousConnectionHandler;
    return false;
  });
  if (!trapped && previous) return previous(display);
  return 0;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry& r = registry();
    r.previousErrorHandler = XSetErrorHandler(onError);
    r.previousConnectionHandler = XSetIOErrorHandler(onConnectionError);
  });
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  installHandlers();
  withLock(registry().mutex, [&] { registry().refused[display] = false; });
  XSetIOErrorExitHandler(display, onConnectionLost, this);
}

XErrorTrap::~XErrorTrap() {
  withLock(registry().mutex, [&] { registry().refused.erase(display_); });
}

void XErrorTrap::onConnectionLost(Display*, void* trap) { static_cast<XErrorTrap*>(trap)->lost_ = true; }

bool XErrorTrap::sync() {
  if (lost_) return false;
  XSync(display_, False);
  return takeOutcome();
}

bool XErrorTrap::flush() {
  if (lost_) return false;
  XFlush(display_);
  return takeOutcome();
}

bool XErrorTrap::takeOutcome() {
  bool refused = withLock(registry().mutex, [&] { return std::exchange(registry().refused[display_], false); });
  return !refused && !lost_;
}

}  // namespace vemora
