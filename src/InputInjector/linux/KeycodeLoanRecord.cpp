#include "InputInjector/linux/KeycodeLoanRecord.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <utility>

#include "InputInjector/linux/XlibHandles.hpp"

namespace vemora {
namespace {

// Keycodes are 8 to 255, each recorded once; what another program may have
// written beyond that is ignored.
constexpr long kMaxRecordLength = 256;

}  // namespace

KeycodeLoanRecord::KeycodeLoanRecord(Display* display)
    : display_(display),
      window_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)),
      atom_(XInternAtom(display, "_VEMORA_LENT_KEYCODES", False)) {}

KeycodeLoanRecord::~KeycodeLoanRecord() {
  release();
  XDestroyWindow(display_, window_);
  XFlush(display_);
}

bool KeycodeLoanRecord::hold() {
  if (held_) return true;
  if (XGetSelectionOwner(display_, atom_) != None) return false;
  XSetSelectionOwner(display_, atom_, window_, CurrentTime);
  held_ = XGetSelectionOwner(display_, atom_) == window_;
  return held_;
}

void KeycodeLoanRecord::release() {
  if (!std::exchange(held_, false)) return;
  // Another injector takes the marker only when nobody holds it, so while this
  // one still holds it nobody can take it between the check and the release.
  if (XGetSelectionOwner(display_, atom_) == window_) XSetSelectionOwner(display_, atom_, None, CurrentTime);
  XFlush(display_);
}

std::vector<KeyCode> KeycodeLoanRecord::recorded() const {
  Atom type = None;
  int format = 0;
  unsigned long length = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display_, DefaultRootWindow(display_), atom_, 0, kMaxRecordLength / 4, False,
                                  XA_CARDINAL, &type, &format, &length, &remaining, &data);
  XFreeOwner<unsigned char> block(data);
  if (status != Success || type != XA_CARDINAL || format != 8 || !block) return {};
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
  std::vector<KeyCode> keycodes;
  for (unsigned long i = 0; i < length; ++i) {
    KeyCode keycode = block.get()[i];
    if (keycode < minKeycode || keycode > maxKeycode) continue;
    if (std::find(keycodes.begin(), keycodes.end(), keycode) == keycodes.end()) keycodes.push_back(keycode);
  }
  return keycodes;
}

void KeycodeLoanRecord::record(const std::vector<KeyCode>& keycodes) {
  XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_CARDINAL, 8, PropModeReplace, keycodes.data(),
                  static_cast<int>(keycodes.size()));
}

}  // namespace vemora
