#pragma once

// The keyboard map as the display's other programs see it. Include after
// GoogleTest: X11's headers define None as a macro.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace vemora::test {

// The core keyboard map: each keycode's keysyms, `perKeycode` to a keycode,
// from the lowest keycode on.
struct KeyboardMapRows {
  int minKeycode = 0;
  int perKeycode = 0;
  std::vector<KeySym> keysyms;
  bool operator==(const KeyboardMapRows&) const = default;

  // The keycodes that carry no keysym.
  std::vector<KeyCode> emptyKeycodes() const {
    std::vector<KeyCode> empty;
    for (std::size_t start = 0; perKeycode > 0 && start < keysyms.size(); start += perKeycode) {
      auto row = keysyms.begin() + static_cast<std::ptrdiff_t>(start);
      if (std::all_of(row, row + perKeycode, [](KeySym keysym) { return keysym == NoSymbol; })) {
        empty.push_back(static_cast<KeyCode>(minKeycode + static_cast<int>(start) / perKeycode));
      }
    }
    return empty;
  }
};

inline KeyboardMapRows keyboardMap(Display* display) {
  KeyboardMapRows map;
  int maxKeycode = 0;
  XDisplayKeycodes(display, &map.minKeycode, &maxKeycode);
  int count = maxKeycode - map.minKeycode + 1;
  KeySym* keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(map.minKeycode), count, &map.perKeycode);
  if (!keysyms) return {};
  map.keysyms.assign(keysyms, keysyms + static_cast<std::ptrdiff_t>(count) * map.perKeycode);
  XFree(keysyms);
  return map;
}

// How many keycodes carry no keysym, as any program sees the map.
inline int emptyKeycodes(Display* display) { return static_cast<int>(keyboardMap(display).emptyKeycodes().size()); }

// Counts the changes of the keyboard map, one per request that changed it: the
// map notifications of the core keyboard, which every XKB program gets (the
// server tells each other keyboard device too, and plain core programs once per
// device). A connection of its own, used on one thread.
class KeyboardMapChanges {
 public:
  KeyboardMapChanges() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("cannot open the X display");
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &eventBase_, &error, &major, &minor)) {
      XCloseDisplay(display_);
      throw std::runtime_error("the X display lacks XKB");
    }
    XkbDescPtr keyboard = XkbGetMap(display_, XkbKeyTypesMask, XkbUseCoreKbd);
    coreKeyboard_ = keyboard ? keyboard->device_spec : 0;
    if (keyboard) XkbFreeKeyboard(keyboard, 0, True);
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~KeyboardMapChanges() { XCloseDisplay(display_); }
  KeyboardMapChanges(const KeyboardMapChanges&) = delete;
  KeyboardMapChanges& operator=(const KeyboardMapChanges&) = delete;

  Display* display() const { return display_; }

  // The changes the server has made since the last call.
  std::size_t take() {
    XSync(display_, False);
    std::size_t changes = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      auto* xkb = reinterpret_cast<XkbEvent*>(&event);
      if (event.type == eventBase_ && xkb->any.xkb_type == XkbMapNotify && xkb->any.device == coreKeyboard_) {
        ++changes;
      }
    }
    return changes;
  }

 private:
  Display* display_;
  int eventBase_ = 0;
  unsigned int coreKeyboard_ = 0;
};

}  // namespace vemora::test
