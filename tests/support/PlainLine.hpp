#pragma once

#include <cstddef>
#include <string_view>

namespace vemora::test {

// Whether a terminal or a viewer shows `line` as one line of plain text: it
// holds no control character (C0, DEL, C1), no bidirectional control and no
// line or paragraph separator, as UTF-8.
inline bool isPlainLine(std::string_view line) {
  constexpr std::string_view forbidden[] = {
      "\u061C", "\u200E", "\u200F", "\u2028", "\u2029", "\u202A", "\u202B",
      "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069",
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F.
    if (byte == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9F) return false;
  }
  for (std::string_view sequence : forbidden) {
    if (line.find(sequence) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace vemora::test
