#pragma once

#include <string_view>

#include "MacHostCore/Protocol/VemoraV1.hpp"

namespace vemora {

// Wire values that name the platform the protocol was first built for. Phones in
// the field match on them, so they stay as they are on every host platform.
inline constexpr std::string_view kHostPlatformWireValue = "macOS";
inline constexpr Vemora_V1_InputBackend kHostInputBackendWireValue = v1::INPUT_BACKEND_CORE_GRAPHICS;

}  // namespace vemora
