#include "InputInjector/linux/XTestEventBackend.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Base/HostError.hpp"
#include "InputInjector/linux/XKeySymbols.hpp"
#include "InputInjector/linux/XSettings.hpp"
#include "InputInjector/linux/XTestExtension.hpp"

namespace vemora {
namespace {

constexpr double kDefaultDoubleClickInterval = 0.5;
// In 32-bit units; a settings block is a few kilobytes, and another process writes it.
constexpr long kMaxSettingsLength = 16 * 1024;

using MonitorsOwner = UniqueHandle<XRRMonitorInfo, XRRFreeMonitors>;

}  // namespace

std::unique_ptr<XTestEventBackend> XTestEventBackend::open(asio::any_io_executor eventQueue) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw HostError::operationFailed("No X display is available.");
  return std::unique_ptr<XTestEventBackend>(new XTestEventBackend(display, std::move(eventQueue)));
}

XTestEventBackend::XTestEventBackend(Display* display, asio::any_io_executor eventQueue)
    : trap_(display),
      display_(display),
      screen_(DefaultScreen(display)),
      root_(RootWindow(display, screen_)),
      spareKeycodes_(display, std::move(eventQueue)),
      layout_(display, spareKeycodes_.keycodes()) {
  if (!hasXTestExtension(display)) {
    throw HostError::operationFailed("The X display takes no synthetic input (it lacks the XTEST extension).");
  }
  int opcode = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &xkbEventBase_, &errorBase, &major, &minor)) {
    throw HostError::operationFailed("The X display has no XKB keyboard map (it lacks the XKEYBOARD extension).");
  }
  constexpr unsigned int kMapChanges = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, kMapChanges, kMapChanges);
  if (XRRQueryExtension(display, &randrEventBase_, &errorBase) && XRRQueryVersion(display, &major, &minor)) {
    // Monitors came with RandR 1.5; without them the screen is the one display.
    hasMonitors_ = major > 1 || (major == 1 && minor >= 5);
    XRRSelectInput(display, root_, RRScreenChangeNotifyMask);
    // Monitors set or deleted come only as a configure event of the root window.
    XSelectInput(display, root_, StructureNotifyMask);
  } else {
    randrEventBase_ = -1;
  }
  readMonitors();
}

XTestEventBackend::~XTestEventBackend() { releaseHeld(); }

bool XTestEventBackend::moveMouseRelative(std::int64_t dx, std::int64_t dy, std::optional<MouseButton>) {
  // No drag button is needed: X makes a move a drag by itself while a button is down.
  handleEvents();
  if (boundsAreScreen_) {
    if (trap_.lost()) return false;
    // The server adds the motion to wherever the pointer is, unaccelerated, and
    // keeps it on the screen, as the clamp would. Its fields are 16 bits wide,
    // and no screen is wider, so a longer motion ends at the same edge.
    auto field = [](std::int64_t delta) { return static_cast<int>(std::clamp<std::int64_t>(delta, -32767, 32767)); };
    XTestFakeRelativeMotionEvent(display_.get(), field(dx), field(dy), CurrentTime);
    return trap_.flush();
  }
  auto position = cursorLocation();
  if (!position) return false;
  Point target{position->x + static_cast<double>(dx), position->y + static_cast<double>(dy)};
  return fakeMotion(clampToDisplays(target, bounds_)) && trap_.flush();
}

bool XTestEventBackend::scroll(std::int32_t vertical, std::int32_t horizontal) {
  return wheel(verticalWheel_.clicks(vertical), 4, 5) && wheel(horizontalWheel_.clicks(horizontal), 6, 7) &&
         trap_.sync();
}

bool XTestEventBackend::mouse(MouseButton button, bool isDown, int) {
  // X applications count double and triple clicks themselves, from the timing.
  return fakeButton(buttonNumber(button), isDown) && trap_.sync();
}

bool XTestEventBackend::mouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy) {
  handleEvents();
  auto position = cursorLocation();
  if (!position) return false;
  Point target =
      clampToDisplays({position->x + static_cast<double>(dx), position->y + static_cast<double>(dy)}, bounds_);
  unsigned int number = buttonNumber(button);
  return fakeButton(number, true) && fakeMotion(target) && fakeButton(number, false) && trap_.sync();
}

std::optional<Point> XTestEventBackend::cursorLocation() {
  if (trap_.lost()) return std::nullopt;
  Window root = None;
  Window child = None;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  // False while the pointer is on another screen.
  if (!XQueryPointer(display_.get(), root_, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

bool XTestEventBackend::key(std::uint16_t code, bool isDown) {
  auto symbol = keysymForKeyCode(code);
  return symbol && keysym(*symbol, isDown) && trap_.sync();
}

void XTestEventBackend::prepareText(const std::u16string& text) {
  handleEvents();
  // A Caps Lock or a Shift held now decides which characters their own keys give.
  layout_.readState();
  std::vector<KeySym> offTheKeyboard;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t character = text[i];
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      character = joinSurrogates(text[i], text[i + 1]);
      ++i;
    } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
      continue;  // fails when its turn comes
    }
    KeySym keysym = keysymForCharacter(character);
    if (!layout_.stroke(keysym)) offTheKeyboard.push_back(keysym);
  }
  spareKeycodes_.prepare(std::move(offTheKeyboard));
}

bool XTestEventBackend::text(char16_t unit, bool isDown) {
  if (!isDown) return isHighSurrogate(unit) || releaseCharacter();
  std::optional<char16_t> high = std::exchange(pendingHighSurrogate_, std::nullopt);
  if (isHighSurrogate(unit)) {
    if (high) return false;
    pendingHighSurrogate_ = unit;
    return true;
  }
  if (isLowSurrogate(unit) != high.has_value()) return false;
  char32_t character = high ? joinSurrogates(*high, unit) : unit;
  return pressCharacter(character);
}

bool XTestEventBackend::endTextRun() { return trap_.sync(); }

bool XTestEventBackend::mediaKey(MediaKey key, bool isDown) {
  return keysym(keysymForMediaKey(key), isDown) && trap_.sync();
}

void XTestEventBackend::releaseHeld() {
  for (auto input = held_.rbegin(); input != held_.rend(); ++input) {
    if (input->isButton) {
      XTestFakeButtonEvent(display_.get(), input->number, False, CurrentTime);
    } else {
      XTestFakeKeyEvent(display_.get(), input->number, False, CurrentTime);
    }
  }
  held_.clear();
  if (typed_ && typed_->spare) spareKeycodes_.released(typed_->stroke.keycode);
  typed_.reset();
  pendingHighSurrogate_.reset();
  trap_.sync();
}

double XTestEventBackend::doubleClickInterval() {
  std::string selectionName = "_XSETTINGS_S" + std::to_string(screen_);
  Atom selection = XInternAtom(display_.get(), selectionName.c_str(), False);
  Window manager = XGetSelectionOwner(display_.get(), selection);
  if (manager == None) return kDefaultDoubleClickInterval;
  Atom settings = XInternAtom(display_.get(), "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long length = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The manager may be gone by now: the trap keeps that error.
  int status = XGetWindowProperty(display_.get(), manager, settings, 0, kMaxSettingsLength, False, AnyPropertyType,
                                  &type, &format, &length, &remaining, &data);
  XFreeOwner<unsigned char> block(data);
  if (!trap_.sync() || status != Success || format != 8 || !block) return kDefaultDoubleClickInterval;
  auto milliseconds = xsettingsInteger({block.get(), length}, "Net/DoubleClickTime");
  return milliseconds ? *milliseconds / 1000.0 : kDefaultDoubleClickInterval;
}

void XTestEventBackend::handleEvents() {
  bool screenChanged = false;
  while (!trap_.lost() && XEventsQueued(display_.get(), QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    if (randrEventBase_ >= 0 &&
        (event.type == ConfigureNotify || event.type == randrEventBase_ + RRScreenChangeNotify)) {
      XRRUpdateConfiguration(&event);
      screenChanged = true;
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      layout_.invalidate();
    } else if (event.type == xkbEventBase_) {
      layout_.invalidate();
    }
  }
  if (screenChanged) readMonitors();
}

void XTestEventBackend::readMonitors() {
  DisplayRect screen{0, 0, static_cast<double>(DisplayWidth(display_.get(), screen_)),
                     static_cast<double>(DisplayHeight(display_.get(), screen_))};
  std::vector<DisplayRect> monitors;
  if (hasMonitors_) {
    int count = 0;
    MonitorsOwner info(XRRGetMonitors(display_.get(), root_, True, &count));
    for (int i = 0; info && i < count; ++i) {
      const XRRMonitorInfo& monitor = info.get()[i];
      monitors.push_back({static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                          static_cast<double>(monitor.x + monitor.width),
                          static_cast<double>(monitor.y + monitor.height)});
    }
  }
  bounds_ = displayUnion(monitors).value_or(screen);
  // Where monitors differ from the screen (narrower, or side by side with gaps in
  // their union), only an absolute position lands where the clamp says.
  boundsAreScreen_ = ScreenCount(display_.get()) == 1 &&
                     std::all_of(monitors.begin(), monitors.end(), [&](const DisplayRect& m) { return m == screen; }) &&
                     bounds_ == screen;
}

bool XTestEventBackend::fakeKey(KeyCode keycode, bool isDown) {
  if (trap_.lost()) return false;
  XTestFakeKeyEvent(display_.get(), keycode, isDown ? True : False, CurrentTime);
  noteHeld({false, keycode}, isDown);
  return true;
}

bool XTestEventBackend::fakeButton(unsigned int button, bool isDown) {
  if (trap_.lost()) return false;
  XTestFakeButtonEvent(display_.get(), button, isDown ? True : False, CurrentTime);
  noteHeld({true, button}, isDown);
  return true;
}

bool XTestEventBackend::fakeMotion(Point target) {
  if (trap_.lost()) return false;
  XTestFakeMotionEvent(display_.get(), screen_, static_cast<int>(std::lround(target.x)),
                       static_cast<int>(std::lround(target.y)), CurrentTime);
  return true;
}

bool XTestEventBackend::wheel(std::int64_t clicks, unsigned int positiveButton, unsigned int negativeButton) {
  unsigned int button = clicks > 0 ? positiveButton : negativeButton;
  for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
    if (!fakeButton(button, true) || !fakeButton(button, false)) return false;
  }
  return true;
}

bool XTestEventBackend::keysym(KeySym symbol, bool isDown) {
  KeyCode keycode = XKeysymToKeycode(display_.get(), symbol);
  return keycode != 0 && fakeKey(keycode, isDown);
}

bool XTestEventBackend::pressCharacter(char32_t character) {
  KeySym keysym = keysymForCharacter(character);
  if (auto stroke = layout_.stroke(keysym)) {
    typed_ = TypedCharacter{*stroke, false};
  } else if (auto keycode = spareKeycodes_.acquire(keysym)) {
    typed_ = TypedCharacter{KeyStroke{*keycode, {}}, true};
  } else {
    return false;
  }
  bool pressed = true;
  for (KeyCode modifier : typed_->stroke.modifiers) pressed = pressed && fakeKey(modifier, true);
  if (pressed && fakeKey(typed_->stroke.keycode, true)) return true;
  releaseCharacter();
  return false;
}

bool XTestEventBackend::releaseCharacter() {
  if (!typed_) return false;
  TypedCharacter character = *std::exchange(typed_, std::nullopt);
  bool released = fakeKey(character.stroke.keycode, false);
  for (auto modifier = character.stroke.modifiers.rbegin(); modifier != character.stroke.modifiers.rend(); ++modifier) {
    released = fakeKey(*modifier, false) && released;
  }
  if (character.spare) spareKeycodes_.released(character.stroke.keycode);
  return released;
}

void XTestEventBackend::noteHeld(HeldInput input, bool isDown) {
  std::erase(held_, input);
  if (isDown) held_.push_back(input);
}

}  // namespace vemora
