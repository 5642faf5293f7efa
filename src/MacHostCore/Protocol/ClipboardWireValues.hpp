#pragma once

#include <cstdint>
#include <string_view>

namespace vemora {

// The clipboard exchange carries plain text only; the host announces both values
// in its hello and holds its replies and the phone's writes to them.
inline constexpr std::string_view kClipboardTextMimeType = "text/plain";
// The byte limit of a clipboard read when the phone names none.
inline constexpr std::uint32_t kDefaultMaxClipboardBytes = 262'144;

}  // namespace vemora
