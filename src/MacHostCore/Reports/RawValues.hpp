#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vemora {

// Every case of an enumeration whose cases run from 0 to N - 1, in order.
template <class Enum, std::size_t N>
constexpr std::array<Enum, N> allCasesOf() {
  std::array<Enum, N> all{};
  for (std::size_t i = 0; i < N; ++i) all[i] = static_cast<Enum>(i);
  return all;
}

// The case whose raw value (indexed by case) is exactly `rawValue`, letter case included.
template <class Enum, std::size_t N>
std::optional<Enum> caseWithRawValue(const std::array<std::string_view, N>& rawValues, std::string_view rawValue) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rawValues[i] == rawValue) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace vemora
