#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vemora {

using Bytes = std::vector<std::uint8_t>;

// Lowercase hexadecimal, two digits per byte, no separator; empty input gives "".
std::string hexString(std::span<const std::uint8_t> bytes);

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace vemora
