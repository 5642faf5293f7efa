#pragma once

#include <span>

#include "Base/Bytes.hpp"

namespace vemora {

// The 32-byte SHA-256 digest.
Bytes sha256(std::span<const std::uint8_t> data);

}  // namespace vemora
