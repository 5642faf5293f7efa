#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vemora {

// The integer setting `name` in the desktop's XSETTINGS block (the
// _XSETTINGS_SETTINGS property its settings manager keeps). The block comes from
// another process: it is read as far as it is well formed, and a setting that is
// missing, of another type or cut off is none.
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> block, std::string_view name);

}  // namespace vemora
