#pragma once

#include <cstdint>
#include <span>

#include "Base/Bytes.hpp"

namespace vemora {

namespace DataUtilities {

void appendUInt32BE(std::uint32_t value, Bytes& buffer);

// The big-endian value of the first four bytes; 0 when fewer than four are given.
std::uint32_t readUInt32BE(std::span<const std::uint8_t> bytes);

// Running time depends on the lengths only, never on where equal-length inputs differ.
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace DataUtilities

}  // namespace vemora
