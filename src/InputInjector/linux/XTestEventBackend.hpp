#pragma once

#include <X11/Xlib.h>

#include <asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "InputInjector/EventBackend.hpp"
#include "InputInjector/linux/KeyboardLayout.hpp"
#include "InputInjector/linux/SpareKeycodes.hpp"
#include "InputInjector/linux/WheelAccumulator.hpp"
#include "InputInjector/linux/XErrorTrap.hpp"
#include "InputInjector/linux/XlibHandles.hpp"

namespace vemora {

// Desktop input on an X display through its XTest extension. The monitor layout is
// kept from RandR's change events, so that a move asks the server nothing: where the
// layout is the screen itself, the move is XTest's relative motion, which the server
// neither accelerates nor lets off the screen; otherwise the pointer goes to an
// absolute position clamped to the union of the monitors. X counts clicks itself, so
// click states are not sent. A character is typed on its own key where the keyboard
// has it (KeyboardLayout), else on a spare keycode (SpareKeycodes). Requests go out
// without waiting for the server, except that each request, and each run of text,
// ends once the server has taken its events. The backend remembers which keys and
// buttons it holds down and lets go of them, in reverse order, on releaseHeld() and
// when it is destroyed. Belongs to the thread of `eventQueue` from open() to
// destruction.
class XTestEventBackend final : public EventBackend {
 public:
  // Connects to the display named by DISPLAY. Throws HostError (operationFailed) when
  // there is none, it takes no synthetic input or it has no XKB keyboard map.
  static std::unique_ptr<XTestEventBackend> open(asio::any_io_executor eventQueue);
  ~XTestEventBackend() override;

  bool moveMouseRelative(std::int64_t dx, std::int64_t dy, std::optional<MouseButton> dragButton) override;
  bool scroll(std::int32_t vertical, std::int32_t horizontal) override;
  bool mouse(MouseButton button, bool isDown, int clickState) override;
  bool mouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy) override;
  std::optional<Point> cursorLocation() override;
  bool key(std::uint16_t code, bool isDown) override;
  void prepareText(const std::u16string& text) override;
  bool text(char16_t unit, bool isDown) override;
  bool endTextRun() override;
  bool mediaKey(MediaKey key, bool isDown) override;
  void releaseHeld() override;
  // The settings manager's Net/DoubleClickTime, else half a second.
  double doubleClickInterval() override;

 private:
  struct HeldInput {
    bool isButton;
    unsigned int number;
    bool operator==(const HeldInput&) const = default;
  };
  // The character whose key is down, and whether it is on a spare keycode.
  struct TypedCharacter {
    KeyStroke stroke;
    bool spare;
  };

  XTestEventBackend(Display* display, asio::any_io_executor eventQueue);

  // Takes the events the server sent: changes of the monitors or the keyboard map.
  void handleEvents();
  void readMonitors();
  // Each posts one event, without waiting, and keeps the held list.
  bool fakeKey(KeyCode keycode, bool isDown);
  bool fakeButton(unsigned int button, bool isDown);
  bool fakeMotion(Point target);
  bool wheel(std::int64_t clicks, unsigned int positiveButton, unsigned int negativeButton);
  bool keysym(KeySym keysym, bool isDown);
  bool pressCharacter(char32_t character);
  bool releaseCharacter();
  void noteHeld(HeldInput input, bool isDown);

  // The trap outlives the connection, whose closing may still meet a lost server.
  XErrorTrap trap_;
  DisplayOwner display_;
  int screen_;
  Window root_;
  bool hasMonitors_ = false;
  int randrEventBase_ = -1;
  int xkbEventBase_ = -1;
  // The union of the monitors, and whether it is the screen with no gaps.
  DisplayRect bounds_;
  bool boundsAreScreen_ = false;
  std::vector<HeldInput> held_;
  WheelAccumulator verticalWheel_;
  WheelAccumulator horizontalWheel_;
  SpareKeycodes spareKeycodes_;
  KeyboardLayout layout_;
  // The first half of a surrogate pair, typed together with the second.
  std::optional<char16_t> pendingHighSurrogate_;
  std::optional<TypedCharacter> typed_;
};

}  // namespace vemora
