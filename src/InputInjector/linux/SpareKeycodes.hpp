#pragma once

#include <X11/Xlib.h>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vemora {

// Types characters that no key of the keyboard carries, through the keycodes the
// keyboard map leaves empty: a keycode is given the character's keysym, then pressed
// and released. A client looks a key up only after it has seen the map change, so a
// keycode keeps its character for a grace period after its release (emptied at once,
// most characters never arrive); a character typed again meanwhile reuses it without
// a new change. Every keycode is emptied again after its grace period and at the end.
// Runs on the thread that owns the display; the grace timer runs on `eventQueue`,
// which must be that thread.
class SpareKeycodes {
 public:
  static constexpr std::chrono::milliseconds kLookupGrace{50};

  SpareKeycodes(Display* display, asio::any_io_executor eventQueue);
  // Waits out the last grace period, then empties every keycode it gave a keysym.
  ~SpareKeycodes();
  SpareKeycodes(const SpareKeycodes&) = delete;
  SpareKeycodes& operator=(const SpareKeycodes&) = delete;

  // A keycode carrying `keysym`, reserved until released(); none when the keyboard
  // has no empty keycode. Waits for a grace period to end when every keycode is in one.
  std::optional<KeyCode> acquire(KeySym keysym);
  // The key went up: its grace period starts.
  void released(KeyCode keycode);

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    KeyCode keycode;
    KeySym keysym = NoSymbol;
    bool reserved = false;
    Clock::time_point graceEnds{};
  };

  Slot* pick(KeySym keysym);
  void assign(Slot& slot, KeySym keysym);
  void emptyExpired();
  void scheduleEmptying();

  Display* display_;
  std::vector<Slot> slots_;
  asio::steady_timer timer_;
  bool timerArmed_ = false;
  // The timer's handler may already be queued when this object goes; it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vemora
