#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace vemora {

enum class HostMouseButton { left, right, middle, back, forward };

enum class HostButtonAction { down, up, click, double_ };

enum class HostKeyAction { down, up, repeated };

// An option set over a raw value; bits outside the four members are kept.
struct HostKeyModifiers {
  std::int64_t rawValue = 0;

  static const HostKeyModifiers shift;
  static const HostKeyModifiers control;
  static const HostKeyModifiers alt;
  static const HostKeyModifiers meta;

  constexpr HostKeyModifiers() = default;
  constexpr explicit HostKeyModifiers(std::int64_t raw) : rawValue(raw) {}

  friend constexpr HostKeyModifiers operator|(HostKeyModifiers a, HostKeyModifiers b) {
    return HostKeyModifiers(a.rawValue | b.rawValue);
  }
  friend constexpr HostKeyModifiers operator&(HostKeyModifiers a, HostKeyModifiers b) {
    return HostKeyModifiers(a.rawValue & b.rawValue);
  }
  friend constexpr HostKeyModifiers operator^(HostKeyModifiers a, HostKeyModifiers b) {
    return HostKeyModifiers(a.rawValue ^ b.rawValue);
  }
  friend constexpr HostKeyModifiers operator-(HostKeyModifiers a, HostKeyModifiers b) {
    return HostKeyModifiers(a.rawValue & ~b.rawValue);
  }
  constexpr bool operator==(const HostKeyModifiers&) const = default;

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(HostKeyModifiers member) const { return (rawValue & member.rawValue) == member.rawValue; }
  constexpr bool isSubset(HostKeyModifiers of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isSuperset(HostKeyModifiers of) const { return of.isSubset(*this); }
  constexpr bool isDisjoint(HostKeyModifiers with) const { return (rawValue & with.rawValue) == 0; }

  // Whether the member was new, and the member as it is now in the set.
  std::pair<bool, HostKeyModifiers> insert(HostKeyModifiers member) {
    bool inserted = !contains(member);
    rawValue |= member.rawValue;
    return {inserted, member};
  }
  // The bits that were removed, or none when the member was absent.
  std::optional<HostKeyModifiers> remove(HostKeyModifiers member) {
    HostKeyModifiers removed = *this & member;
    rawValue &= ~member.rawValue;
    if (removed.isEmpty()) return std::nullopt;
    return removed;
  }
  // The bits of the member that were already present, or none.
  std::optional<HostKeyModifiers> update(HostKeyModifiers member) {
    HostKeyModifiers present = *this & member;
    rawValue |= member.rawValue;
    if (present.isEmpty()) return std::nullopt;
    return present;
  }
};

inline constexpr HostKeyModifiers HostKeyModifiers::shift{1};
inline constexpr HostKeyModifiers HostKeyModifiers::control{2};
inline constexpr HostKeyModifiers HostKeyModifiers::alt{4};
inline constexpr HostKeyModifiers HostKeyModifiers::meta{8};

}  // namespace vemora
