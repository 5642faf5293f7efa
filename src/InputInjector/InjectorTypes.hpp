#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace vemora {

// In drag-priority order: while several buttons are held, a move drags the first.
enum class MouseButton { Left, Right, Middle, Back, Forward };

enum class MediaKey { PlayPause, Stop, NextTrack, PrevTrack, VolumeUp, VolumeDown, VolumeMute };

// The modifier keys a key event is pressed with; an option set over a raw value. The
// empty set, KeyModifiers{}, stands for no modifier (X11's headers take the name None).
struct KeyModifiers {
  std::int64_t rawValue = 0;

  static const KeyModifiers Shift;
  static const KeyModifiers Control;
  static const KeyModifiers Alt;
  static const KeyModifiers Meta;

  constexpr KeyModifiers() = default;
  constexpr explicit KeyModifiers(std::int64_t raw) : rawValue(raw) {}
  constexpr KeyModifiers(std::initializer_list<KeyModifiers> options) {
    for (KeyModifiers option : options) rawValue |= option.rawValue;
  }

  friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
    return KeyModifiers(a.rawValue | b.rawValue);
  }
  friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
    return KeyModifiers(a.rawValue & b.rawValue);
  }
  friend constexpr KeyModifiers operator^(KeyModifiers a, KeyModifiers b) {
    return KeyModifiers(a.rawValue ^ b.rawValue);
  }
  friend constexpr KeyModifiers operator-(KeyModifiers a, KeyModifiers b) {
    return KeyModifiers(a.rawValue & ~b.rawValue);
  }
  constexpr bool operator==(const KeyModifiers&) const = default;

  constexpr bool contains(KeyModifiers member) const { return (rawValue & member.rawValue) == member.rawValue; }
  // Whether the member was absent before.
  constexpr bool insert(KeyModifiers member) {
    bool inserted = !contains(member);
    rawValue |= member.rawValue;
    return inserted;
  }
  // Whether any of the member's bits was present before.
  constexpr bool remove(KeyModifiers member) {
    bool present = (rawValue & member.rawValue) != 0;
    rawValue &= ~member.rawValue;
    return present;
  }
};

inline constexpr KeyModifiers KeyModifiers::Shift(1);
inline constexpr KeyModifiers KeyModifiers::Control(2);
inline constexpr KeyModifiers KeyModifiers::Alt(4);
inline constexpr KeyModifiers KeyModifiers::Meta(8);

// Case names, as the injector's log lines write them ("Left", "VolumeUp").
std::string description(MouseButton button);
std::string description(MediaKey key);

// UTF-16 text as the phone sends it: a character outside the basic plane is a
// pair of surrogates, high then low.
constexpr bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t joinSurrogates(char16_t high, char16_t low) {
  return 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
}

}  // namespace vemora
