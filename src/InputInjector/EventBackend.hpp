#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "InputInjector/DisplayGeometry.hpp"
#include "InputInjector/InjectorTypes.hpp"

namespace vemora {

// Makes and posts the desktop's input events; the injector decides what to post and
// when. Each operation returns false as soon as one of its events cannot be made or
// posted. Called only on the injector's event queue.
class EventBackend {
 public:
  virtual ~EventBackend() = default;

  // Moves the pointer by (dx, dy), kept on the displays; a drag of `dragButton` when
  // one is given.
  virtual bool moveMouseRelative(std::int64_t dx, std::int64_t dy, std::optional<MouseButton> dragButton) = 0;
  // Pixels; positive scrolls up and left.
  virtual bool scroll(std::int32_t vertical, std::int32_t horizontal) = 0;
  // `clickState` counts the clicks of a double or triple click (1 to 3).
  virtual bool mouse(MouseButton button, bool isDown, int clickState) = 0;
  // Down here, dragged to (dx, dy) away (kept on the displays), up there.
  virtual bool mouseDrag(MouseButton button, std::int64_t dx, std::int64_t dy) = 0;
  virtual std::optional<Point> cursorLocation() = 0;
  // `code` is a virtual key code of the phone's keyboard layout (the Mac's numbering).
  virtual bool key(std::uint16_t code, bool isDown) = 0;
  // The text about to be typed through text(), for a backend that sets up keys for
  // its characters and does better with all of them at once.
  virtual void prepareText(const std::u16string&) {}
  // One UTF-16 code unit of typed text; a character outside the basic plane comes as
  // its two surrogates, one call pair each. Its events may still be on their way.
  virtual bool text(char16_t unit, bool isDown) = 0;
  // Ends a run of text() calls once the desktop has taken their events; false when
  // it refused one of them.
  virtual bool endTextRun() { return true; }
  virtual bool mediaKey(MediaKey key, bool isDown) = 0;

  // The desktop keeps a key or button down after whoever pressed it is gone: lets go,
  // in reverse order, of everything this backend still holds down.
  virtual void releaseHeld() = 0;
  // The desktop's double-click interval in seconds, read afresh at every call.
  virtual double doubleClickInterval() = 0;
};

}  // namespace vemora
