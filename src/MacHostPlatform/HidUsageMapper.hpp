#pragma once

#include <cstdint>
#include <unordered_map>

namespace vemora::HidUsageMapper {

// The phone names keyboard keys by USB HID usage (keyboard page); the injector takes
// virtual key codes in the Mac's numbering. Keys without a row are not supported.
// Built on first use.
const std::unordered_map<std::uint32_t, std::uint16_t>& map();

}  // namespace vemora::HidUsageMapper
