#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "MacHostCore/Reports/RawValues.hpp"

namespace vemora {

// The raw values of an enumeration declared with VEMORA_RAW_VALUE_ENUM, indexed by case.
template <class Enum>
struct RawValueTable;

template <class Enum>
concept HasRawValues = requires {
  RawValueTable<Enum>::rawValues;
};

// The case's string: its name, exactly as spelled in the declaration.
template <HasRawValues Enum>
constexpr std::string_view rawValue(Enum value) {
  return RawValueTable<Enum>::rawValues[static_cast<std::size_t>(value)];
}

// The case whose raw value is exactly `text` (no trimming, letter case included).
template <HasRawValues Enum>
std::optional<Enum> fromRawValue(std::string_view text) {
  return caseWithRawValue<Enum>(RawValueTable<Enum>::rawValues, text);
}

// Every case, in declaration order.
template <HasRawValues Enum>
constexpr auto allCases() {
  return allCasesOf<Enum, RawValueTable<Enum>::rawValues.size()>();
}

}  // namespace vemora

// Declares `enum class Enum` and its raw values from one list of case names, so
// the strings that leave the process can never drift from the cases:
//   #define VEMORA_FRUIT_CASES(X) X(apple) X(pear)
//   VEMORA_RAW_VALUE_ENUM(Fruit, VEMORA_FRUIT_CASES)
// Use at namespace scope inside namespace vemora.
#define VEMORA_RAW_VALUE_ENUM_CASE(name) name,
#define VEMORA_RAW_VALUE_ENUM_TEXT(name) std::string_view(#name),
#define VEMORA_RAW_VALUE_ENUM(Enum, CASES)                                                                  \
  enum class Enum { CASES(VEMORA_RAW_VALUE_ENUM_CASE) };                                                    \
  template <>                                                                                               \
  struct RawValueTable<Enum> {                                                                              \
    static constexpr auto rawValues = std::to_array<std::string_view>({CASES(VEMORA_RAW_VALUE_ENUM_TEXT)}); \
  };
