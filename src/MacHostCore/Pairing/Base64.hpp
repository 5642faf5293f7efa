#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vemora {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64Encoded(std::span<const std::uint8_t> bytes);

// URL-safe alphabet ("-", "_") without padding.
std::string base64URLEncodedUnpadded(std::span<const std::uint8_t> bytes);

}  // namespace vemora
