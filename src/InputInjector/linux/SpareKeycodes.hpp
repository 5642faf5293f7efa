#pragma once

#include <X11/Xlib.h>

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "InputInjector/linux/KeycodeLoanRecord.hpp"
#include "InputInjector/linux/QueueTimer.hpp"

namespace vemora {

// Types characters that no key of the keyboard gives, through the keycodes the
// keyboard map leaves empty: a keycode is given the character's keysym, then pressed
// and released.
//
// Every change of the map makes every client of the display read the keyboard
// again, so keycodes are given out many at a time and emptied all together, each
// time in one request. That request rewrites the keys between the first and the
// last spare keycode as they are: written through XKB, which takes their types
// as given, they stay exactly as they were (the core request would work their
// types out afresh from their keysyms). A lent keycode carries its keysym on both
// levels of a type that Shift and Caps Lock select between, so neither a held
// Shift nor Caps Lock changes the character.
//
// A client looks a key up in its copy of the map, which it refreshes after each map
// change, when it gets to the key's event: a keycode changed again before that types
// the wrong character or none (Xlib takes in a change of the map as soon as it
// reads it, before the key events that came first are handled), so a keycode keeps
// its character for a grace period after its release. The keycodes for the
// characters about to be typed are given out before the first is pressed, keeping
// those needed soonest. A character typed again meanwhile reuses
// its keycode without a change. The keycodes are emptied once the last grace period
// of a typing has passed.
//
// A run that was killed cannot empty its keycodes, and a keyboard whose spare
// keycodes all carry leftovers types nothing. So at start the keycodes recorded
// as lent (KeycodeLoanRecord) that still carry a character in the very form this
// class writes are emptied, unless a live injector has keycodes out. Runs on the
// thread that owns the display, the thread of `eventQueue`, where the emptying
// happens too; its timer waits elsewhere (QueueTimer).
class SpareKeycodes {
 public:
  // Long enough for a busy client to get to the key's event: measured on Xvfb
  // with openbox under a load of 10 to 14 on 8 processors, a client reading its
  // keys on a thread of its own lost a batch of characters in some texts with 10
  // to 30 ms, none in 80 texts with 50 ms.
  static constexpr std::chrono::milliseconds kLookupGrace{50};

  // Gives back what a killed earlier run left, then takes the keycodes that
  // carry no keysym.
  SpareKeycodes(Display* display, asio::any_io_executor eventQueue);
  // Waits out the last grace period, then empties every keycode it gave a keysym.
  ~SpareKeycodes();
  SpareKeycodes(const SpareKeycodes&) = delete;
  SpareKeycodes& operator=(const SpareKeycodes&) = delete;

  // The keycodes it lends, whose keysyms come and go.
  std::vector<KeyCode> keycodes() const;
  // The keysyms about to be typed on spare keycodes, one per character, in order:
  // the first ones, as many different ones as there are keycodes, get theirs now,
  // in one go.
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
  Slot* freeSlot(const std::vector<KeySym>& keep, const std::vector<Slot*>& taken);
  // Gives each slot its keysym (NoSymbol empties it) in one change of the map,
  // once their grace periods are over.
  void write(const std::vector<std::pair<Slot*, KeySym>>& changes);
  // Empties every keycode that carries a keysym, then lets go of the marker.
  void emptyAll();
  void scheduleEmptying();
  Clock::time_point lastGraceEnd() const;

  Display* display_;
  KeycodeLoanRecord loans_;
  std::vector<Slot> slots_;
  std::vector<KeySym> upcoming_;
  std::size_t typedCount_ = 0;
  QueueTimer timer_;
  bool timerArmed_ = false;
  // The timer's handler may already be queued when this object goes; it checks this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vemora
