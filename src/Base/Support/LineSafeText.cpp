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
    } else if (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls (U+009B reads as CSI).
      appendHex(out, "\\u", static_cast<std::uint8_t>(text[1]), 4);
    } else if (length > 1) {
      out.append(text.substr(0, length));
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
