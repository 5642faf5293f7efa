#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemora {

// Text read from desktop entries and windows is trimmed of white space and line
// breaks at both ends: Unicode space separators (Zs), tab, U+000A to U+000D,
// U+0085, U+2028 and U+2029. Bytes that are not UTF-8 are kept.
std::string trimmed(std::string_view text);

// The trimmed text, or nothing when it is absent or blank after trimming.
std::optional<std::string> nonBlankTrimmed(const std::optional<std::string>& text);

}  // namespace vemora
