#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "MacHostCore/Reports/RawValues.hpp"

namespace vemora {

// The main window's sidebar selection; the raw value is the item's identity.
enum class MainSidebarItem {
  pairedDevices,
};

inline constexpr std::array<std::string_view, 1> mainSidebarItemRawValues{"pairedDevices"};
inline constexpr auto allMainSidebarItems = allCasesOf<MainSidebarItem, 1>();

constexpr std::string_view rawValue(MainSidebarItem item) {
  return mainSidebarItemRawValues[static_cast<std::size_t>(item)];
}

// Exactly the raw value, letter case included; none otherwise.
inline std::optional<MainSidebarItem> mainSidebarItem(std::string_view rawValue) {
  return caseWithRawValue<MainSidebarItem>(mainSidebarItemRawValues, rawValue);
}

}  // namespace vemora
