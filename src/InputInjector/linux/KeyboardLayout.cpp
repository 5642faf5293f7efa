#include "InputInjector/linux/KeyboardLayout.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>

namespace vemora {
namespace {

// A modifier the typing may add, and the key that sets it.
struct AddableModifier {
  unsigned int mask;
  KeyCode keycode;
};

// The first key, outside `excluded`, whose first keysym is `keysym` and which
// the modifier map binds to modifiers other than Lock and Control.
std::optional<AddableModifier> modifierKey(XkbDescPtr map, KeySym keysym, const std::vector<KeyCode>& excluded) {
  for (int keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
    if (std::find(excluded.begin(), excluded.end(), keycode) != excluded.end()) continue;
    if (XkbKeyNumGroups(map, keycode) == 0 || XkbKeySymEntry(map, keycode, 0, 0) != keysym) continue;
    unsigned int mask = map->map->modmap[keycode];
    if (mask != 0 && (mask & (LockMask | ControlMask)) == 0) {
      return AddableModifier{mask, static_cast<KeyCode>(keycode)};
    }
  }
  return std::nullopt;
}

}  // namespace

KeyboardLayout::KeyboardLayout(Display* display, std::vector<KeyCode> excluded)
    : display_(display), excluded_(std::move(excluded)) {}

void KeyboardLayout::invalidate() {
  map_.reset();
  built_ = false;
}

void KeyboardLayout::readState() {
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
  // The effective modifiers, locked ones (Caps Lock) included, which a key event
  // carries to the applications.
  if (state.mods != modifiers_ || state.group != group_) built_ = false;
  modifiers_ = state.mods;
  group_ = state.group;
}

std::optional<KeyStroke> KeyboardLayout::stroke(KeySym keysym) {
  if (!built_) build();
  auto found = strokes_.find(keysym);
  if (found == strokes_.end()) return std::nullopt;
  return found->second;
}

void KeyboardLayout::build() {
  built_ = true;
  strokes_.clear();
  if (!map_) {
    map_.reset(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  }
  if (!map_) return;
  XkbDescPtr map = map_.get();
  std::vector<AddableModifier> addable;
  for (KeySym shift : {XK_Shift_L, XK_ISO_Level3_Shift}) {
    auto modifier = modifierKey(map, shift, excluded_);
    if (modifier && (modifier->mask & modifiers_) == 0) addable.push_back(*modifier);
  }
  // Fewest added modifiers first, then the lowest keycode: the first stroke found
  // for a keysym is kept. With at most the two modifiers above, counting up
  // (none, Shift, third level, both) is already fewest first.
  for (unsigned int chosen = 0; chosen < (1u << addable.size()); ++chosen) {
    unsigned int mods = modifiers_;
    std::vector<KeyCode> modifierKeys;
    for (std::size_t i = 0; i < addable.size(); ++i) {
      if ((chosen & (1u << i)) == 0) continue;
      mods |= addable[i].mask;
      modifierKeys.push_back(addable[i].keycode);
    }
    for (int keycode = map->min_key_code; keycode <= map->max_key_code; ++keycode) {
      if (std::find(excluded_.begin(), excluded_.end(), keycode) != excluded_.end()) continue;
      unsigned int consumed = 0;
      KeySym keysym = NoSymbol;
      if (!XkbTranslateKeyCode(map, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group_), &consumed,
                               &keysym)) {
        continue;
      }
      if ((mods & LockMask) != 0 && (consumed & LockMask) == 0) {
        KeySym lower = NoSymbol;
        KeySym upper = NoSymbol;
        XConvertCase(keysym, &lower, &upper);
        keysym = upper;
      }
      strokes_.try_emplace(keysym, KeyStroke{static_cast<KeyCode>(keycode), modifierKeys});
    }
  }
}

}  // namespace vemora
