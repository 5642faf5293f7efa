#include "Base/Support/LineSafeText.hpp"

#include <cstdint>
#include <cstdio>

#include "Base/Support/Utf8Prefix.hpp"

namespace vemora {

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
  out += text;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t codePointOf(std::string_view sequence, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(sequence[0]);
  char32_t point = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<std::uint8_t>(sequence[i]) & 0x3Fu);
  return point;
}

// What a viewer takes for more than text: the C1 controls (U+009B reads as CSI),
// the bidirectional controls, which turn the words around them, and the line
// and paragraph separators, which break the line.
bool isShownAsEscape(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
         (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string lineSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool wellFormed = false;
    const std::size_t length = utf8SequenceAt(text, wellFormed);
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (!wellFormed) {
      for (std::size_t i = 0; i < length; ++i) appendHex(out, "\\x", static_cast<std::uint8_t>(text[i]), 2);
    } else if (length > 1) {
      const char32_t point = codePointOf(text, length);
      if (isShownAsEscape(point)) {
        appendHex(out, "\\u", static_cast<unsigned>(point), 4);
      } else {
        out.append(text.substr(0, length));
      }
    } else if (lead == '\n') {
      out += "\\n";
    } else if (lead == '\r') {
      out += "\\r";
    } else if (lead == '\t') {
      out += "\\t";
    } else if (lead == '\\') {
      out += "\\\\";
    } else if (lead < 0x20 || lead == 0x7F) {
      appendHex(out, "\\x", lead, 2);
    } else {
      out += static_cast<char>(lead);
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace vemora
