#include "InputInjector/linux/SpareKeycodes.hpp"

#include <algorithm>
#include <thread>

#include "InputInjector/linux/XlibHandles.hpp"

namespace vemora {

SpareKeycodes::SpareKeycodes(Display* display, asio::any_io_executor eventQueue)
    : display_(display), timer_(std::move(eventQueue)) {
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  XFreeOwner<KeySym> map(
      XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode));
  if (!map) return;
  for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
    const KeySym* row = map.get() + static_cast<std::ptrdiff_t>(keycode - minKeycode) * perKeycode;
    if (std::all_of(row, row + perKeycode, [](KeySym keysym) { return keysym == NoSymbol; })) {
      slots_.push_back(Slot{static_cast<KeyCode>(keycode)});
    }
  }
}

SpareKeycodes::~SpareKeycodes() {
  Clock::time_point lastGraceEnd{};
  for (const Slot& slot : slots_) lastGraceEnd = std::max(lastGraceEnd, slot.graceEnds);
  std::this_thread::sleep_until(lastGraceEnd);
  for (Slot& slot : slots_) {
    if (slot.keysym != NoSymbol) assign(slot, NoSymbol);
  }
  XSync(display_, False);
}

void SpareKeycodes::prepare(std::vector<KeySym> upcoming) {
  upcoming_ = std::move(upcoming);
  typedCount_ = 0;
  mapAll(nextWanted(0));
}

std::optional<KeyCode> SpareKeycodes::acquire(KeySym keysym) {
  std::size_t position = typedCount_++;
  if (!carrying(keysym)) {
    bool expected = position < upcoming_.size() && upcoming_[position] == keysym;
    mapAll(expected ? nextWanted(position) : std::vector<KeySym>{keysym});
  }
  Slot* slot = carrying(keysym);
  if (!slot) return std::nullopt;
  slot->reserved = true;
  return slot->keycode;
}

void SpareKeycodes::released(KeyCode keycode) {
  for (Slot& slot : slots_) {
    if (slot.keycode != keycode) continue;
    slot.reserved = false;
    slot.graceEnds = Clock::now() + kLookupGrace;
  }
  lastReleased_ = Clock::now();
  scheduleEmptying();
}

std::vector<KeySym> SpareKeycodes::nextWanted(std::size_t from) const {
  std::vector<KeySym> wanted;
  for (std::size_t i = from; i < upcoming_.size() && wanted.size() < slots_.size(); ++i) {
    if (std::find(wanted.begin(), wanted.end(), upcoming_[i]) == wanted.end()) wanted.push_back(upcoming_[i]);
  }
  return wanted;
}

void SpareKeycodes::mapAll(const std::vector<KeySym>& kept) {
  std::vector<KeySym> missing;
  for (KeySym keysym : kept) {
    if (!carrying(keysym)) missing.push_back(keysym);
  }
  if (missing.empty()) return;
  std::this_thread::sleep_until(lastReleased_ + kSettle);
  for (KeySym keysym : missing) {
    Slot* slot = freeSlot(kept);
    if (!slot) break;
    if (slot->keysym != NoSymbol) std::this_thread::sleep_until(slot->graceEnds);
    assign(*slot, keysym);
    // Not emptied before it is typed, unless typing stops.
    slot->graceEnds = Clock::now() + kLookupGrace;
  }
  XFlush(display_);
  scheduleEmptying();
}

SpareKeycodes::Slot* SpareKeycodes::carrying(KeySym keysym) {
  for (Slot& slot : slots_) {
    if (slot.keysym == keysym) return &slot;
  }
  return nullptr;
}

// An empty keycode, else the one whose grace period ended first, among those neither
// reserved nor carrying a keysym to keep.
SpareKeycodes::Slot* SpareKeycodes::freeSlot(const std::vector<KeySym>& keep) {
  Slot* best = nullptr;
  for (Slot& slot : slots_) {
    if (slot.reserved || std::find(keep.begin(), keep.end(), slot.keysym) != keep.end()) continue;
    if (slot.keysym == NoSymbol) return &slot;
    if (!best || slot.graceEnds < best->graceEnds) best = &slot;
  }
  return best;
}

void SpareKeycodes::assign(Slot& slot, KeySym keysym) {
  // The same keysym on both levels, so that a held Shift cannot change the character.
  KeySym row[2] = {keysym, keysym};
  XChangeKeyboardMapping(display_, slot.keycode, 2, row, 1);
  slot.keysym = keysym;
}

void SpareKeycodes::emptyExpired() {
  Clock::time_point now = Clock::now();
  bool changed = false;
  for (Slot& slot : slots_) {
    if (slot.reserved || slot.keysym == NoSymbol || slot.graceEnds > now) continue;
    assign(slot, NoSymbol);
    changed = true;
  }
  if (changed) XFlush(display_);
}

void SpareKeycodes::scheduleEmptying() {
  if (timerArmed_) return;
  std::optional<Clock::time_point> next;
  for (const Slot& slot : slots_) {
    if (slot.reserved || slot.keysym == NoSymbol) continue;
    if (!next || slot.graceEnds < *next) next = slot.graceEnds;
  }
  if (!next) return;
  timerArmed_ = true;
  timer_.expires_at(*next);
  timer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const std::error_code&) {
    if (alive.expired()) return;
    timerArmed_ = false;
    emptyExpired();
    scheduleEmptying();
  });
}

}  // namespace vemora
