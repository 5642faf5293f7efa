#pragma once

#include <X11/XKBlib.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "InputInjector/linux/XlibHandles.hpp"

namespace vemora {

// How a keysym is typed on a key of the keyboard: the key, and the modifier keys
// held down around it (in this order, let go of in reverse).
struct KeyStroke {
  KeyCode keycode = 0;
  std::vector<KeyCode> modifiers;
  bool operator==(const KeyStroke&) const = default;
};

// The keyboard map as the desktop's applications read it, so that a character
// the keyboard has is typed on its own key. An application turns a key into a
// keysym by the key's type, level and group under the modifiers of the moment,
// and puts a character in upper case when Caps Lock is on and the key's type
// ignores it; a stroke is taken only where that gives the keysym asked for. Only
// Shift and the third-level shift are ever added: the modifiers already on (a
// Caps Lock, a Shift the phone holds) cannot be taken off, so a keysym no key
// gives in that state has no stroke. Read from the server when first needed after
// a change of the map. Runs on the thread that owns the display.
class KeyboardLayout {
 public:
  // `excluded` are keycodes whose keysyms come and go (the spare keycodes lent to
  // characters): they never give a stroke.
  KeyboardLayout(Display* display, std::vector<KeyCode> excluded);

  // The keyboard map changed.
  void invalidate();
  // Reads the modifiers and the group that keys are typed in now; keeps the last
  // ones read when the server does not answer.
  void readState();
  // The stroke that types `keysym` in the state last read; none when no key gives it.
  std::optional<KeyStroke> stroke(KeySym keysym);

 private:
  void build();

  Display* display_;
  std::vector<KeyCode> excluded_;
  KeyboardMapOwner map_;
  unsigned int modifiers_ = 0;
  int group_ = 0;
  bool built_ = false;
  std::unordered_map<KeySym, KeyStroke> strokes_;
};

}  // namespace vemora
