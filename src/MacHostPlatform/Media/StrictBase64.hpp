#pragma once

#include <optional>
#include <string_view>

#include "Base/Bytes.hpp"

namespace vemora {

// Standard alphabet with "=" padding to a multiple of four characters; any other
// character, a line break included, makes the whole text invalid.
std::optional<Bytes> decodeStrictBase64(std::string_view text);

}  // namespace vemora
