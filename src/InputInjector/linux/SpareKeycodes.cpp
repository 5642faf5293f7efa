#include "InputInjector/linux/SpareKeycodes.hpp"

#include <algorithm>
#include <thread>

#include "InputInjector/linux/XKeySymbols.hpp"
#include "InputInjector/linux/XlibHandles.hpp"

namespace vemora {
namespace {

// No other client's requests run while it exists.
class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XSync(display_, False);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

// The server's copy of the keyboard map, one row of keysyms per keycode.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display) {
    XDisplayKeycodes(display, &minKeycode_, &maxKeycode_);
    map_.reset(
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode_), maxKeycode_ - minKeycode_ + 1, &perKeycode_));
  }

  std::vector<KeyCode> keycodes() const {
    std::vector<KeyCode> all;
    for (int keycode = minKeycode_; map_ && keycode <= maxKeycode_; ++keycode) {
      all.push_back(static_cast<KeyCode>(keycode));
    }
    return all;
  }
  // None for a keycode outside the map.
  std::optional<std::vector<KeySym>> row(KeyCode keycode) const {
    if (!map_ || keycode < minKeycode_ || keycode > maxKeycode_) return std::nullopt;
    const KeySym* start = map_.get() + static_cast<std::ptrdiff_t>(keycode - minKeycode_) * perKeycode_;
    return std::vector<KeySym>(start, start + perKeycode_);
  }

 private:
  int minKeycode_ = 0;
  int maxKeycode_ = 0;
  int perKeycode_ = 0;
  XFreeOwner<KeySym> map_;
};

bool isEmpty(const std::vector<KeySym>& row) {
  return std::all_of(row.begin(), row.end(), [](KeySym keysym) { return keysym == NoSymbol; });
}

// What write() leaves: a character's keysym on both levels of the first group.
// The server may copy it to the second group's columns; nothing else is there.
// Layouts have keys with one character on both levels too, which is why only
// keycodes recorded as lent are ever looked at.
bool carriesLentCharacter(const std::vector<KeySym>& row) {
  if (row.size() < 2 || row[0] != row[1] || !isCharacterKeysym(row[0])) return false;
  return std::all_of(row.begin() + 2, row.end(), [&](KeySym keysym) { return keysym == NoSymbol || keysym == row[0]; });
}

}  // namespace

SpareKeycodes::SpareKeycodes(Display* display, asio::any_io_executor eventQueue)
    : display_(display), loans_(display), timer_(std::move(eventQueue), ThreadName("vemora-keygrace")) {
  reclaimAndTakeSpares();
}

SpareKeycodes::~SpareKeycodes() { emptyAll(); }

void SpareKeycodes::reclaimAndTakeSpares() {
  ServerGrab grab(display_);
  std::vector<KeyCode> recorded = loans_.recorded();
  // A free marker means no live injector has keycodes out; under the grab, taking
  // it makes that check and the reclaim one step.
  bool noneLent = loans_.hold();
  if (noneLent) {
    KeyboardMap map(display_);
    bool reclaimed = false;
    for (KeyCode keycode : recorded) {
      auto row = map.row(keycode);
      if (!row || !carriesLentCharacter(*row)) continue;
      KeySym empty[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, keycode, 2, empty, 1);
      reclaimed = true;
    }
    if (reclaimed) XSync(display_, False);
    // Only what is lent from now on needs recording; a stale entry would let a
    // key that a new layout put there be taken for a leftover.
    recorded.clear();
  }
  KeyboardMap map(display_);
  for (KeyCode keycode : map.keycodes()) {
    if (!isEmpty(*map.row(keycode))) continue;
    slots_.push_back(Slot{keycode});
    if (std::find(recorded.begin(), recorded.end(), keycode) == recorded.end()) recorded.push_back(keycode);
  }
  loans_.record(recorded);
  loans_.release();
}

std::vector<KeyCode> SpareKeycodes::keycodes() const {
  std::vector<KeyCode> all;
  for (const Slot& slot : slots_) all.push_back(slot.keycode);
  return all;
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
  std::vector<std::pair<Slot*, KeySym>> changes;
  std::vector<Slot*> taken;
  for (KeySym keysym : kept) {
    if (carrying(keysym)) continue;
    Slot* slot = freeSlot(kept, taken);
    if (!slot) break;
    taken.push_back(slot);
    changes.emplace_back(slot, keysym);
  }
  if (changes.empty()) return;
  // Marks the keycodes as out, so that an injector starting meanwhile leaves them
  // alone. When another injector holds the marker, its release lets a start
  // reclaim from this one until the next lending takes the marker here.
  loans_.hold();
  write(changes);
  // Not emptied before it is typed, unless typing stops.
  for (auto& [slot, keysym] : changes) slot->graceEnds = Clock::now() + kLookupGrace;
  scheduleEmptying();
}

SpareKeycodes::Slot* SpareKeycodes::carrying(KeySym keysym) {
  for (Slot& slot : slots_) {
    if (slot.keysym == keysym) return &slot;
  }
  return nullptr;
}

// An empty keycode, else the one whose grace period ended first, among those neither
// reserved, nor carrying a keysym to keep, nor already taken.
SpareKeycodes::Slot* SpareKeycodes::freeSlot(const std::vector<KeySym>& keep, const std::vector<Slot*>& taken) {
  Slot* best = nullptr;
  for (Slot& slot : slots_) {
    if (slot.reserved || std::find(keep.begin(), keep.end(), slot.keysym) != keep.end() ||
        std::find(taken.begin(), taken.end(), &slot) != taken.end()) {
      continue;
    }
    if (slot.keysym == NoSymbol) return &slot;
    if (!best || slot.graceEnds < best->graceEnds) best = &slot;
  }
  return best;
}

void SpareKeycodes::write(const std::vector<std::pair<Slot*, KeySym>>& changes) {
  Clock::time_point ready{};
  for (const auto& [slot, keysym] : changes) {
    if (slot->keysym != NoSymbol) ready = std::max(ready, slot->graceEnds);
  }
  // The keys typed so far go out before the wait, not after it.
  XFlush(display_);
  std::this_thread::sleep_until(ready);
  {
    // Nobody changes the keys between the spare ones while they are read and written back.
    ServerGrab grab(display_);
    KeyboardMapOwner map(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!map) return;
    XkbMapChangesRec request{};
    int first = map->max_key_code;
    int last = map->min_key_code;
    for (const auto& [slot, keysym] : changes) {
      int alphabetic = XkbAlphabeticIndex;
      int groups = keysym == NoSymbol ? 0 : 1;
      if (XkbChangeTypesOfKey(map.get(), slot->keycode, groups, XkbGroup1Mask, &alphabetic, &request) != Success) {
        continue;
      }
      if (keysym != NoSymbol) {
        KeySym* row = XkbKeySymsPtr(map.get(), slot->keycode);
        row[0] = keysym;
        row[1] = keysym;
      }
      slot->keysym = keysym;
      first = std::min<int>(first, slot->keycode);
      last = std::max<int>(last, slot->keycode);
    }
    if (first > last) return;
    // Named by its device id (as read), the core keyboard is told of the change
    // twice, and so is every program; as the core keyboard, once.
    map->device_spec = XkbUseCoreKbd;
    request.changed = XkbKeySymsMask;
    request.first_key_sym = static_cast<KeyCode>(first);
    request.num_key_syms = static_cast<unsigned char>(last - first + 1);
    XkbChangeMap(display_, map.get(), &request);
  }
}

void SpareKeycodes::emptyAll() {
  std::vector<std::pair<Slot*, KeySym>> changes;
  for (Slot& slot : slots_) {
    if (slot.keysym != NoSymbol && !slot.reserved) changes.emplace_back(&slot, NoSymbol);
  }
  if (!changes.empty()) write(changes);
  if (std::none_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.keysym != NoSymbol; })) {
    loans_.release();
  }
}

SpareKeycodes::Clock::time_point SpareKeycodes::lastGraceEnd() const {
  Clock::time_point last{};
  for (const Slot& slot : slots_) {
    if (slot.keysym != NoSymbol) last = std::max(last, slot.graceEnds);
  }
  return last;
}

void SpareKeycodes::scheduleEmptying() {
  if (timerArmed_ || lastGraceEnd() == Clock::time_point{}) return;
  timerArmed_ = true;
  timer_.postAt(lastGraceEnd(), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    timerArmed_ = false;
    // A later typing pushed the end on: all are emptied together, once.
    if (lastGraceEnd() > Clock::now()) return scheduleEmptying();
    emptyAll();
  });
}

}  // namespace vemora
