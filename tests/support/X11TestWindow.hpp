#pragma once

// Include after GoogleTest: X11's headers define None as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace vemora::test {

// Why X11 tests cannot run here, or none when DISPLAY names a display. Under the test
// desktop (VEMORA_TEST_DESKTOP=1) a missing display is a failure, elsewhere a skip.
inline std::optional<std::string> missingX11Display() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return std::nullopt;
  return std::string("DISPLAY is not set: these tests need an X server (scripts/test.sh starts Xvfb)");
}

inline bool testDesktopRequired() {
  const char* flag = std::getenv("VEMORA_TEST_DESKTOP");
  return flag && std::string(flag) == "1";
}

// A window on the test display, as a user's application would be: it covers the
// screen, holds the keyboard focus and reads what it receives the way X clients do
// (keys through an input context into UTF-8, refreshing its key map when the map
// changes). Override-redirect, so that a window manager neither moves it nor takes
// the focus away. A connection of its own, used only on the test's thread.
class X11TestWindow {
 public:
  X11TestWindow() {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("cannot open the X display");
    int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    waitFor([&] { return mapped_; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    inputMethod_ = XOpenIM(display_, nullptr, nullptr, nullptr);
    if (!inputMethod_) throw std::runtime_error("cannot open an input method");
    inputContext_ = XCreateIC(inputMethod_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_,
                              XNFocusWindow, window_, nullptr);
    if (!inputContext_) throw std::runtime_error("cannot create an input context");
  }
  ~X11TestWindow() {
    if (inputContext_) XDestroyIC(inputContext_);
    if (inputMethod_) XCloseIM(inputMethod_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  Display* display() const { return display_; }
  Window window() const { return window_; }
  int width() const { return width_; }
  int height() const { return height_; }

  std::pair<int, int> pointer() const {
    auto [x, y, mask] = queryPointer();
    return {x, y};
  }
  unsigned int pointerButtons() const {
    return std::get<2>(queryPointer()) & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  }
  void warpPointer(int x, int y) {
    XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }
  // The keycodes the server holds down, from anyone.
  std::vector<int> keysDown() const {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    std::vector<int> down;
    for (int keycode = 0; keycode < 256; ++keycode) {
      if (keys[keycode / 8] & (1 << (keycode % 8))) down.push_back(keycode);
    }
    return down;
  }

  // Handles events until `enough` holds or `timeout` passes; false on a timeout.
  bool waitFor(const std::function<bool()>& enough, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!enough()) {
      if (XPending(display_) == 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    return true;
  }
  // Handles everything the server has sent so far.
  void drain() {
    XSync(display_, False);
    waitFor([&] { return XPending(display_) == 0; });
  }

  // Text typed into the window, as UTF-8.
  std::string typed;
  // The keysym of every key press and release, on the key's first level.
  std::vector<KeySym> keyPresses;
  std::vector<KeySym> keyReleases;
  std::vector<unsigned int> buttonPresses;
  std::vector<unsigned int> buttonReleases;

 private:
  std::tuple<int, int, unsigned int> queryPointer() const {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y, mask};
  }

  void handle(XEvent& event) {
    if (XFilterEvent(&event, None)) return;
    switch (event.type) {
      case MapNotify:
        mapped_ = true;
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case ButtonPress:
        buttonPresses.push_back(event.xbutton.button);
        break;
      case ButtonRelease:
        buttonReleases.push_back(event.xbutton.button);
        break;
      case KeyRelease:
        keyReleases.push_back(XLookupKeysym(&event.xkey, 0));
        break;
      case KeyPress: {
        keyPresses.push_back(XLookupKeysym(&event.xkey, 0));
        char buffer[64];
        KeySym keysym = 0;
        Status status = 0;
        int length = Xutf8LookupString(inputContext_, &event.xkey, buffer, sizeof buffer, &keysym, &status);
        if (status == XLookupChars || status == XLookupBoth) typed.append(buffer, static_cast<std::size_t>(length));
        break;
      }
      default:
        break;
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool mapped_ = false;
  XIM inputMethod_ = nullptr;
  XIC inputContext_ = nullptr;
};

}  // namespace vemora::test
