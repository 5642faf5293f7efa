/*
 * Plain value type for one catalog entry; the PNG icon is optional with its size beside it, and
 * defaulted equality compares every field.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Bytes.hpp"

namespace vemora {

// One application of the catalog.
struct HostAppInfo {
  std::string appID;
  std::string displayName;
  bool isRunning = false;
  bool isFocused = false;
  std::optional<Bytes> iconPNG;
  std::uint32_t iconSize = 0;
  bool operator==(const HostAppInfo&) const = default;
};

}  // namespace vemora
