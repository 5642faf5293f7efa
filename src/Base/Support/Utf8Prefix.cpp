#include "Base/Support/Utf8Prefix.hpp"

namespace vemora {

std::size_t utf8SequenceAt(std::string_view text, bool& wellFormed) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  wellFormed = true;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range is narrower after some leads: that rules out overlong
  // forms, surrogates and code points beyond U+10FFFF.
  std::uint8_t secondLow = 0x80;
  std::uint8_t secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    wellFormed = false;
    return 1;
  }
  std::size_t taken = 1;
  for (; taken < length && taken < text.size(); ++taken) {
    const auto byte = static_cast<std::uint8_t>(text[taken]);
    bool fits = taken == 1 ? byte >= secondLow && byte <= secondHigh : isUtf8Continuation(byte);
    if (!fits) break;
  }
  wellFormed = taken == length;
  return taken;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Back up over continuation bytes to where a character begins.
  while (cut > 0 && isUtf8Continuation(static_cast<std::uint8_t>(text[cut]))) --cut;
  return text.substr(0, cut);
}

}  // namespace vemora
