#pragma once

#include <X11/Xlib.h>

#include <atomic>

namespace vemora {

// Xlib reports errors to process-wide handlers whose defaults end the process: a
// request the server refuses, or an X server that goes away. While a trap exists, its
// display's errors are kept for the trap to report instead, and a lost connection
// leaves every later call failing; other displays' errors still reach the handlers
// that were installed before. Use a display and its trap on one thread.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far; false when it
  // refused one of them since the last call, or the connection is lost.
  bool sync();
  // Sends the requests queued so far without waiting for the server; false when it
  // refused a request since the last call (as far as its answers have come in), or
  // the connection is lost.
  bool flush();
  bool lost() const { return lost_; }

 private:
  static void onConnectionLost(Display* display, void* trap);
  // Whether nothing was refused since the last call and the connection stands.
  bool takeOutcome();

  Display* display_;
  std::atomic<bool> lost_{false};
};

}  // namespace vemora
