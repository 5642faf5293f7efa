#pragma once

#include <X11/Xlib.h>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "InputInjector/linux/KeycodeLoanRecord.hpp"

namespace vemora {

// Types characters that no key of the keyboard carries, through the keycodes the
// keyboard map leaves empty: a keycode is given the character's keysym, then pressed
// and released.
//
// A client looks a key up in its copy of the map, which it refreshes after each map
// change, when it gets to the key's event: a keycode changed again before that types
// the wrong character or none (restored at once, most characters never arrive), so a
// keycode keeps its character for a grace period after its release. And a client
// still fetching one change can miss a second change arriving meanwhile (Xlib does),
// so the keycodes for the characters about to be typed are given out together before
// the first is pressed, and a later change waits a moment after the last key. A
// character typed again meanwhile reuses its keycode without a change. Every keycode
// is emptied again after its grace period and at the end.
//
// A run that was killed cannot empty its keycodes, and a keyboard whose spare
// keycodes all carry leftovers types nothing. So at start the keycodes recorded
// as lent (KeycodeLoanRecord) that still carry a character in the very form this
// class writes are emptied, unless a live injector has keycodes out. Runs on the
// thread that owns the display; the grace timer runs on `eventQueue`, which must
// be that thread.
class SpareKeycodes {
 public:
  // Long enough for a busy client to get to the key's event.
  static constexpr std::chrono::milliseconds kLookupGrace{200};
  // Long enough for a client to have fetched the previous change.
  static constexpr std::chrono::milliseconds kSettle{50};

  // Gives back what a killed earlier run left, then takes the keycodes that
  // carry no keysym.
  SpareKeycodes(Display* display, asio::any_io_executor eventQueue);
  // Waits out the last grace period, then empties every keycode it gave a keysym.
  ~SpareKeycodes();
  SpareKeycodes(const SpareKeycodes&) = delete;
  SpareKeycodes& operator=(const SpareKeycodes&) = delete;

  // The keysyms about to be typed, one per character, in order: the first ones, as
  // many different ones as there are keycodes, get theirs now, in one go.
  void prepare(std::vector<KeySym> upcoming);
  // A keycode carrying `keysym`, reserved until released(); none when the keyboard
  // has no empty keycode. When the characters run past the keycodes given out, the
  // next ones are given out together, keeping those needed soonest.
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

  // Under a server grab: empties the leftovers when no live injector has keycodes
  // out, takes the empty keycodes and records them as lent.
  void reclaimAndTakeSpares();
  // The different keysyms from `from` on, as many as there are keycodes, soonest first.
  std::vector<KeySym> nextWanted(std::size_t from) const;
  // Gives keycodes to those of `kept` without one, sparing the keycodes of the others.
  void mapAll(const std::vector<KeySym>& kept);
  Slot* carrying(KeySym keysym);
  Slot* freeSlot(const std::vector<KeySym>& keep);
  void assign(Slot& slot, KeySym keysym);
  void emptyExpired();
  // Lets go of the marker once no keycode carries a keysym.
  void releaseMarkerWhenEmpty();
  void scheduleEmptying();

  Display* display_;
  KeycodeLoanRecord loans_;
  std::vector<Slot> slots_;
  std::vector<KeySym> upcoming_;
  std::size_t typedCount_ = 0;
  Clock::time_point lastReleased_{};
  asio::steady_timer timer_;
  bool timerArmed_ = false;
  // The timer's handler may already be queued when this object goes; it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vemora
